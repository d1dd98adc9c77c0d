/*
 * Runs posted jobs one after another on a single thread. The owner and the thread share one block
 * of state (mutex, queue, flags) through a shared_ptr, so a thread left detached still has valid
 * memory to work with. Posting and stopping change that block under the mutex and then wake the
 * loop, which sets finished once it has seen the stop.
 */
#include "platform/desktop/webview_command_thread.hpp"

#include <pthread.h>

namespace dz::platform {

CommandThread::CommandThread() : thread_(&CommandThread::run, state_) {}

CommandThread::~CommandThread() { stop_within(std::chrono::milliseconds(0)); }

void CommandThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->jobs.push_back(std::move(job));
  }
  state_->wake.notify_one();
}

bool CommandThread::stop_within(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->jobs.clear();
  state_->wake.notify_one();
  const bool ended = state_->ended.wait_for(lock, limit, [this] { return state_->finished; });
  lock.unlock();
  // A later call, such as the destructor's after an explicit stop, finds the thread already joined
  // or detached and skips this.
  if (thread_.joinable()) {
    if (ended) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  return ended;
}

void CommandThread::run(std::shared_ptr<State> state) {
  pthread_setname_np(pthread_self(), "dz-commands");
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
    if (state->stopping) break;
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
    }
    job = nullptr;  // what the job holds is released outside the lock
    lock.lock();
  }
  state->finished = true;
  state->ended.notify_all();
}

}  // namespace dz::platform
