#pragma once
// Advisory locks (flock) on files, held while the object lives: how a writer
// tells every other process of the user (and other parts of this one) that
// what it writes is in use, and how a clean-up finds out that nobody is
// writing any more. A lock is tied to its own open file, so two opens of one
// file in one process exclude each other like two processes do; a process
// that ends, however it ends, leaves its locks.
#include <chrono>
#include <filesystem>
#include <optional>

namespace dz {

class FileLock {
 public:
  enum class Mode { Shared, Exclusive };

  // Opens `path` (creating it, private to the user, when `create`; never
  // through a link) and takes the lock without waiting. Nothing when another
  // holder keeps the lock or the file cannot be opened.
  static std::optional<FileLock> try_lock(const std::filesystem::path& path, Mode mode, bool create = true);
  // The same, trying again every few milliseconds until `bound` has passed.
  static std::optional<FileLock> lock_within(const std::filesystem::path& path, Mode mode,
                                             std::chrono::milliseconds bound);
  // Takes an exclusive lock on the open file `fd` without waiting; the lock
  // owns and closes `fd` from then on, and nothing is returned (and `fd` is
  // closed) when another holder keeps it.
  static std::optional<FileLock> try_lock_open_file(int fd);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  int fd() const { return fd_; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace dz
