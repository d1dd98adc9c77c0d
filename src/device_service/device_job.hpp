#pragma once
// The timed device job: an operation runs on a short-lived detached thread of
// its own and the caller waits for its answer no longer than a fixed time. A
// job that outlives the wait runs on to its end; its answer is then dropped.
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/channel.hpp"
#include "common/result.hpp"

namespace dz::device_service {

// "{label}超时，设备可能正忙，请重新连接后重试"
std::string job_timeout_text(std::string_view label);
// "{label}中断"
std::string job_interrupted_text(std::string_view label);

namespace detail {

struct StartDetachedThread {
  template <class Body>
  void operator()(Body&& body) const {
    std::thread(std::forward<Body>(body)).detach();
  }
};

// run_device_job with the way the thread is started as a parameter; `start`
// may throw when no thread can be started.
template <class Work, class Start>
std::invoke_result_t<Work&> run_job_with(std::string_view label, std::chrono::milliseconds wait, Work work,
                                         Start&& start) {
  using R = std::invoke_result_t<Work&>;
  auto [sender, receiver] = make_oneshot<R>();
  try {
    start([sender = std::move(sender), work = std::move(work)]() mutable {
      // An escaped failure ends the thread without an answer: the sender is
      // dropped and the caller reads that as an interrupted job.
      try {
        sender.send(work());
      } catch (...) {
      }
    });
  } catch (...) {
    return Err(job_interrupted_text(label));
  }
  auto received = receiver.recv_for(wait);
  switch (received.status) {
    case RecvStatus::Value: return std::move(*received.value);
    case RecvStatus::TimedOut: return Err(job_timeout_text(label));
    case RecvStatus::Disconnected: break;
  }
  return Err(job_interrupted_text(label));
}

}  // namespace detail

// Runs `work` (a callable returning Result<T> that owns its inputs) on a new
// detached thread and answers its result, the time-out text after `wait`, or
// the interrupted text when the job ended without an answer or could not be
// started.
template <class Work>
std::invoke_result_t<Work&> run_device_job(std::string_view label, std::chrono::milliseconds wait, Work work) {
  return detail::run_job_with(label, wait, std::move(work), detail::StartDetachedThread{});
}

}  // namespace dz::device_service
