#pragma once
// The host's one command thread: page calls run on it one at a time, in the
// order they arrived, so that a command that blocks (up to two minutes for a
// screen capture) never freezes the window's event loop.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace dz::platform {

class CommandThread {
 public:
  CommandThread();
  ~CommandThread();  // stops after the running job; queued jobs are dropped
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Queues a job. An exception that escapes it is swallowed so the thread lives on.
  void post(std::function<void()> job);

  // Refuses new jobs, drops queued ones and waits up to `limit` for the running
  // one to end. True when the thread has ended (and was joined); false when a
  // job still runs, in which case the thread is left to the end of the process.
  bool stop_within(std::chrono::milliseconds limit);

 private:
  // Shared with the thread, which may outlive this object when it is left running.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    bool finished = false;
  };
  static void run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

}  // namespace dz::platform
