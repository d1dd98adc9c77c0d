/*
 * Ties an flock lock to the life of a descriptor. Both ways of opening go through take, and a
 * FileLock is built only once the lock is held, so closing the descriptor is the one release. An
 * fd_ of -1 marks an object that was moved from and owns nothing.
 */
#include "common/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace dz {
namespace {

constexpr std::chrono::milliseconds kRetryPause{10};

bool take(int fd, FileLock::Mode mode) {
  const int operation = (mode == FileLock::Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (;;) {
    if (::flock(fd, operation) == 0) return true;
    // A signal may interrupt the call, which says nothing about the lock, so only EINTR is
    // retried.
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& path, Mode mode, bool create) {
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return std::nullopt;
  if (!take(fd, mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return FileLock(fd);
}

std::optional<FileLock> FileLock::lock_within(const std::filesystem::path& path, Mode mode,
                                              std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (auto lock = try_lock(path, mode)) return lock;
    // Checked after an attempt, so a bound of zero still tries once.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(kRetryPause);
  }
}

std::optional<FileLock> FileLock::try_lock_open_file(int fd) {
  if (fd < 0) return std::nullopt;
  if (!take(fd, Mode::Exclusive)) {
    ::close(fd);
    return std::nullopt;
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Closing the old descriptor gives up the lock held so far.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace dz
