#pragma once
// One value of process-wide state behind one mutex, such as the timings a
// test host sets before its first command and every command then reads.
#include <mutex>
#include <utility>

namespace dz {

template <class T>
class ProcessValue {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// The one value of type T in this process: created on first use and never
// released, so threads still running at exit can read it safely.
template <class T>
ProcessValue<T>& process_value() {
  static auto* value = new ProcessValue<T>();
  return *value;
}

}  // namespace dz
