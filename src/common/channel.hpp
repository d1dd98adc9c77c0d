#pragma once
// Channels between threads: a one-shot channel for a job's single answer, and an
// unbounded many-producer channel for a worker's requests. A receiver tells a
// value, a time-out and a sender that went away without sending apart.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dz {

enum class RecvStatus { Value, TimedOut, Disconnected };

template <class T>
struct Received {
  RecvStatus status;
  std::optional<T> value;

  bool ok() const { return status == RecvStatus::Value; }
};

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { drop(); }

  // Hands the value over; false when the receiver is already gone (the value is
  // dropped). A sender sends at most once.
  bool send(T value) {
    if (!state_) return false;
    bool delivered;
    {
      std::lock_guard lock(state_->mutex);
      delivered = !state_->receiver_gone;
      if (delivered) state_->value.emplace(std::move(value));
      state_->sender_gone = true;
    }
    state_->ready.notify_all();
    state_.reset();
    return delivered;
  }

  // False once the receiver has gone (its wait ended and it was dropped), so a
  // worker can skip work nobody waits for. A sender that has sent is not live.
  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_gone;
  }

 private:
  void drop() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->ready.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  template <class Clock, class Duration>
  Received<T> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_until(lock, deadline, [&] { return state_->value.has_value() || state_->sender_gone; });
    return take(lock);
  }

  template <class Rep, class Period>
  Received<T> recv_for(std::chrono::duration<Rep, Period> wait) {
    return recv_until(std::chrono::steady_clock::now() + wait);
  }

 private:
  Received<T> take(std::unique_lock<std::mutex>&) {
    if (state_->value) {
      Received<T> out{RecvStatus::Value, std::move(state_->value)};
      state_->value.reset();
      return out;
    }
    return {state_->sender_gone ? RecvStatus::Disconnected : RecvStatus::TimedOut, std::nullopt};
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  size_t senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

// The sending end of an unbounded channel; copies share the channel, and the
// channel disconnects when the last copy is gone.
template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      std::swap(state_, copy.state_);
    }
    return *this;
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // False when the receiver is gone.
  bool send(T value) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

 private:
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->ready.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->queue.clear();
  }

  // Waits for the next value until every sender is gone.
  Received<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  template <class Clock, class Duration>
  Received<T> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_until(lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  template <class Rep, class Period>
  Received<T> recv_for(std::chrono::duration<Rep, Period> wait) {
    return recv_until(std::chrono::steady_clock::now() + wait);
  }

 private:
  Received<T> take(std::unique_lock<std::mutex>&) {
    if (!state_->queue.empty()) {
      Received<T> out{RecvStatus::Value, std::move(state_->queue.front())};
      state_->queue.pop_front();
      return out;
    }
    return {state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::TimedOut, std::nullopt};
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace dz
