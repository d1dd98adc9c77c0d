#pragma once
// A mutex that counts as broken once a holder left it by an exception, so the
// guards that the callers consult can tell "broken" from "free" as they must:
// a broken lock refuses new work and answers no to membership questions.
#include <exception>
#include <mutex>
#include <optional>

namespace dz::ai_minutes {

class PoisonLock {
 public:
  class Guard {
   public:
    explicit Guard(PoisonLock& owner) : owner_(&owner), lock_(owner.mutex_), unwinding_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
    }

   private:
    PoisonLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  // The held lock, or nothing when an earlier holder broke it.
  std::optional<Guard> lock() {
    Guard guard(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // written and read only under mutex_
};

}  // namespace dz::ai_minutes
