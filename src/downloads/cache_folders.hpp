#pragma once
// The private cache folders of the online updates, and the lock of one cache file
// within this process.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/result.hpp"

namespace dz::downloads {

// <user temp>/DeziZovav/<sub>, the user temp folder being $TMPDIR when set,
// else $XDG_CACHE_HOME (when absolute) or ~/.cache. Both folders are created
// private (0700); one that is a link or belongs to another user is refused
// with "update cache folder is not private to this user: {}".
Result<std::filesystem::path> update_cache_dir(std::string_view sub);
// The same folder's path, without creating or checking anything.
Result<std::filesystem::path> update_cache_path(std::string_view sub);

// The lock of one cache file, for std::unique_lock: a mutex whose timed wait
// is a condition variable's on the monotonic clock. std::timed_mutex's timed
// wait goes through pthread_mutex_clocklock, which GCC 12's ThreadSanitizer
// does not see, so that it reports every later unlock as one of an unlocked
// mutex.
class CacheFileLock {
 public:
  void lock();
  bool try_lock();
  bool try_lock_for(std::chrono::milliseconds wait);
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;  // only under mutex_
};

// One lock per cache file: a second download of the same file in this
// process waits for the first, at most Timings::second_download_wait.
std::shared_ptr<CacheFileLock> cache_file_lock(const std::filesystem::path& path);

}  // namespace dz::downloads
