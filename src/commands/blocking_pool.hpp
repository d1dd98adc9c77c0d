#pragma once
// The pool of blocking threads that runs the long commands. A job gets an idle
// thread or a new one (up to kMaxThreads); idle threads end after kKeepAlive.
// The pool never limits how many jobs run at once below that bound, so one
// long job never delays another.
#include <chrono>
#include <cstddef>
#include <functional>

#include "common/result.hpp"

namespace dz::commands {

struct BlockingPoolLimits {
  size_t max_threads = 512;
  std::chrono::milliseconds keep_alive{10000};
};

// Queues the job on the process's pool; beyond the bound it waits for a free thread.
// Fails with the system's text when no thread exists and none can be started.
Status spawn_blocking(std::function<void()> job);

}  // namespace dz::commands
