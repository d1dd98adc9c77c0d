#include "commands/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace dz::commands {

namespace {

struct PoolState {
  BlockingPoolLimits limits;
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::function<void()>> queue;
  size_t threads = 0;
  size_t idle = 0;
};

void worker(std::shared_ptr<PoolState> pool) {
  pthread_setname_np(pthread_self(), "dz-blocking");
  std::unique_lock lock(pool->mutex);
  for (;;) {
    if (pool->queue.empty()) {
      ++pool->idle;
      const bool woke = pool->work.wait_for(lock, pool->limits.keep_alive, [&] { return !pool->queue.empty(); });
      --pool->idle;
      if (!woke) break;
    }
    auto job = std::move(pool->queue.front());
    pool->queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Jobs contain their own failures; nothing may end this thread early.
    }
    job = nullptr;
    lock.lock();
  }
  --pool->threads;
}

// The process's pool: made on first use and never destroyed, so that threads
// still running at exit never touch a destroyed object.
const std::shared_ptr<PoolState>& process_pool() {
  static auto* pool = new std::shared_ptr<PoolState>(std::make_shared<PoolState>());
  return *pool;
}

}  // namespace

Status spawn_blocking(std::function<void()> job) {
  const auto& pool = process_pool();
  std::unique_lock lock(pool->mutex);
  if (pool->idle <= pool->queue.size() && pool->threads < pool->limits.max_threads) {
    try {
      std::thread(worker, pool).detach();
      ++pool->threads;
    } catch (const std::system_error& e) {
      // Queue behind the running threads when there are any.
      if (pool->threads == 0) return Err(e.what());
    }
  }
  pool->queue.push_back(std::move(job));
  lock.unlock();
  pool->work.notify_one();
  return {};
}

}  // namespace dz::commands
