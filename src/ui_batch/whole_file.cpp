#include "ui_batch/whole_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/file_kind.hpp"
#include "common/os_error.hpp"

namespace dz::ui_batch {
namespace {

bool is_pipe(const struct stat& st) { return S_ISFIFO(st.st_mode); }

// Appends one read's bytes, or fails once the whole would pass the bound.
Status take(std::string& data, const char* bytes, size_t n, uint64_t max_bytes) {
  if (uint64_t{data.size()} + n > max_bytes) return Err(std::string(kFileTooLarge));
  data.append(bytes, n);
  return {};
}

Result<std::string> read_regular(int fd, const struct stat& st, uint64_t max_bytes) {
  // Refused before anything is read or reserved.
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return Err(std::string(kFileTooLarge));
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(os_error_text(errno));
    if (n == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (auto taken = take(data, buffer, static_cast<size_t>(n), max_bytes); !taken) return Err(std::move(taken.error()));
  }
  return data;
}

// The descriptor is non-blocking, and a read answers 0 whenever no writer
// holds the pipe: at its end, but also when a named pipe's writer has not
// opened it yet. So the end counts once a writer has been seen (a byte, a
// read that would block, or a writer that came and went since the open);
// until then, and while the pipe is empty, the reader waits in short slices.
// poll() alone cannot tell the end: a pipe reopened through /proc/self/fd
// (the shell's `<(command)`) never reports the hang-up of a writer it
// already had.
Result<std::string> read_pipe(int fd, const WholeFileLimits& limits) {
  constexpr int64_t kSliceMs = 50;
  const auto deadline = Deadline::after(limits.pipe_wait);
  std::string data;
  bool writer_seen = false;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      writer_seen = true;
      if (auto taken = take(data, buffer, static_cast<size_t>(n), limits.max_bytes); !taken)
        return Err(std::move(taken.error()));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Err(os_error_text(errno));
    if (n < 0) writer_seen = true;
    else if (writer_seen) return data;
    const int64_t left = deadline.remaining_ms();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min(left, kSliceMs))) > 0 && (p.revents & POLLHUP)) writer_seen = true;
  }
  // A writer that never came is told apart from one that came and was still
  // sending (or holding the pipe open) when the bound ran out.
  if (writer_seen) {
    return Err(fmt::format("timed out after {}ms reading the pipe before its writer closed it", limits.pipe_wait.count()));
  }
  return Err(fmt::format("timed out after {}ms waiting for the pipe's writer", limits.pipe_wait.count()));
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path, const WholeFileLimits& limits) {
  const bool pipes = limits.pipe_wait.count() > 0;
  if (auto kind = unreadable_file_kind(path)) {
    // A pipe is told apart without opening it, as every other kind is, so
    // that nothing but a regular file, a folder or an allowed pipe is opened.
    struct stat st {};
    if (!pipes || *kind != kNotRegularFile || ::stat(path.c_str(), &st) != 0 || !is_pipe(st)) return Err(std::move(*kind));
  }
  // O_NONBLOCK: opening a named pipe does not wait for a writer; it has no
  // effect on regular files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Err(os_error_text(errno));
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return Err(os_error_text(EISDIR));
  if (pipes && is_pipe(st)) return read_pipe(fd, limits);
  if (!S_ISREG(st.st_mode)) return Err(std::string(kNotRegularFile));
  return read_regular(fd, st, limits.max_bytes);
}

}  // namespace dz::ui_batch
