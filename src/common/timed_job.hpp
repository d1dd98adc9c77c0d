#pragma once
// The timed job: an operation runs on a short-lived detached thread of its
// own and the caller waits for its answer no longer than a fixed time. A job
// that outlives the wait runs on to its end; its answer is then dropped. The
// job has three ends, each named once here: its own answer, the time-out
// text, and the interrupted text for a job that ended without an answer
// (its body threw) or whose thread could not be started.
#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/channel.hpp"
#include "common/result.hpp"

namespace dz {

// The caller's words for the two ends that are not the job's own answer.
struct TimedJobTexts {
  std::string timed_out;
  std::string interrupted;
  // A task that answers a thread it could not start as a crash of the whole
  // task (in its own failure text, with the system's reason) sets this: the
  // start's exception then reaches it instead of the interrupted text.
  bool start_failure_escapes = false;
};

namespace detail {

struct StartDetachedThread {
  template <class Body>
  void operator()(Body&& body) const {
    std::thread(std::forward<Body>(body)).detach();
  }
};

// run_timed_job with the way the thread is started as a parameter; `start`
// may throw when no thread can be started.
template <class Work, class Start>
std::invoke_result_t<Work&> run_timed_job_with(TimedJobTexts texts, std::chrono::milliseconds wait, Work work,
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
    if (texts.start_failure_escapes) throw;
    return Err(std::move(texts.interrupted));
  }
  auto received = receiver.recv_for(wait);
  switch (received.status) {
    case RecvStatus::Value: return std::move(*received.value);
    case RecvStatus::TimedOut: return Err(std::move(texts.timed_out));
    case RecvStatus::Disconnected: break;
  }
  return Err(std::move(texts.interrupted));
}

}  // namespace detail

// Runs `work` (a callable returning Result<T> that owns its inputs) on a new
// detached thread and answers its result, `texts.timed_out` after `wait`, or
// `texts.interrupted` when the job ended without an answer or could not be
// started.
template <class Work>
std::invoke_result_t<Work&> run_timed_job(TimedJobTexts texts, std::chrono::milliseconds wait, Work work) {
  return detail::run_timed_job_with(std::move(texts), wait, std::move(work), detail::StartDetachedThread{});
}

}  // namespace dz
