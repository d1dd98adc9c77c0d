#include "common/user_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <optional>

#include "common/clock.hpp"
#include "common/file_kind.hpp"
#include "common/os_error.hpp"

namespace dz {
namespace {

FileFailure failure(FileFailure::Kind kind, int error_number = 0) { return FileFailure{kind, error_number, {}}; }
FileFailure system_failure(int error_number) { return failure(FileFailure::system, error_number); }

// What the look before the open allows: a regular file, a folder (the open's
// own check then names it), a path that does not exist (the open then fails
// with the system's text), and a pipe where pipes are read.
std::optional<FileFailure> refused_before_open(const std::filesystem::path& path, bool pipes) {
  const auto kind = unreadable_file_kind(path);
  if (!kind) return std::nullopt;
  if (*kind != kNotRegularFile) return failure(FileFailure::nul_in_path);
  struct stat st {};
  if (pipes && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return std::nullopt;
  return failure(FileFailure::not_regular);
}

// The open file and what it is, refused unless it is a regular file or an
// allowed pipe.
FileResult<std::pair<OpenFile, bool>> open_checked(const std::filesystem::path& path, int flags, bool pipes) {
  if (auto refused = refused_before_open(path, pipes)) return std::unexpected(*refused);
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(system_failure(errno));
  OpenFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_failure(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(failure(FileFailure::folder, EISDIR));
  const bool pipe = pipes && S_ISFIFO(st.st_mode);
  if (!pipe && !S_ISREG(st.st_mode)) return std::unexpected(failure(FileFailure::not_regular));
  return std::pair{OpenFile(file.release(), static_cast<uint64_t>(st.st_size)), pipe};
}

// Reads a regular file whole into `bytes`. The buffer is sized once from the
// size the file had at the open; past it the end is looked for through a
// small buffer, so the whole is not moved to make room for bytes that are
// usually not there (a file that grew is still read whole, up to the bound).
template <class Bytes>
FileResult<Bytes> read_regular(const OpenFile& file, uint64_t max_bytes) {
  // Refused before anything is read or reserved.
  if (file.size() > max_bytes) return std::unexpected(failure(FileFailure::too_large));
  Bytes bytes(static_cast<size_t>(file.size()), 0);
  size_t have = 0;
  for (;;) {
    char probe[4096];
    const bool full = have == bytes.size();
    char* into = full ? probe : reinterpret_cast<char*>(bytes.data()) + have;
    const ssize_t n = ::read(file.fd(), into, full ? sizeof probe : bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_failure(errno));
    if (n == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (uint64_t{have} + static_cast<uint64_t>(n) > max_bytes) return std::unexpected(failure(FileFailure::too_large));
    if (full) bytes.insert(bytes.end(), probe, probe + n);
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  return bytes;
}

// The descriptor is non-blocking, and a read answers 0 whenever no writer
// holds the pipe: at its end, but also when a named pipe's writer has not
// opened it yet. So the end counts once a writer has been seen (a byte, a
// read that would block, or a writer that came and went since the open);
// until then, and while the pipe is empty, the reader waits in short slices.
// poll() alone cannot tell the end: a pipe reopened through /proc/self/fd
// (the shell's `<(command)`) never reports the hang-up of a writer it
// already had.
FileResult<std::string> read_pipe(const OpenFile& file, const WholeFileLimits& limits) {
  constexpr int64_t kSliceMs = 50;
  const auto deadline = Deadline::after(limits.pipe_wait);
  std::string data;
  bool writer_seen = false;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
    if (n > 0) {
      writer_seen = true;
      if (uint64_t{data.size()} + static_cast<uint64_t>(n) > limits.max_bytes)
        return std::unexpected(failure(FileFailure::too_large));
      data.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::unexpected(system_failure(errno));
    if (n < 0) writer_seen = true;
    else if (writer_seen) return data;
    const int64_t left = deadline.remaining_ms();
    if (left <= 0) break;
    pollfd p{file.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min(left, kSliceMs))) > 0 && (p.revents & POLLHUP)) writer_seen = true;
  }
  // A writer that never came is told apart from one that came and was still
  // sending (or holding the pipe open) when the bound ran out.
  FileFailure late = failure(writer_seen ? FileFailure::pipe_unfinished : FileFailure::pipe_no_writer);
  late.pipe_wait = limits.pipe_wait;
  return std::unexpected(late);
}

}  // namespace

std::string FileFailure::text() const {
  switch (kind) {
    case nul_in_path: return "the path contains a NUL character";
    case folder: return os_error_text(EISDIR);
    case not_regular: return kNotRegularFile;
    case too_large: return "file too large";
    case system: return os_error_text(error_number);
    case pipe_no_writer: return fmt::format("timed out after {}ms waiting for the pipe's writer", pipe_wait.count());
    case pipe_unfinished:
      return fmt::format("timed out after {}ms reading the pipe before its writer closed it", pipe_wait.count());
  }
  return os_error_text(error_number);
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

FileResult<OpenFile> open_user_file(const std::filesystem::path& path, int flags) {
  auto opened = open_checked(path, flags, false);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->first);
}

FileResult<std::string> read_user_file(const std::filesystem::path& path, const WholeFileLimits& limits) {
  auto opened = open_checked(path, O_RDONLY, limits.pipe_wait.count() > 0);
  if (!opened) return std::unexpected(opened.error());
  if (opened->second) return read_pipe(opened->first, limits);
  return read_regular<std::string>(opened->first, limits.max_bytes);
}

FileResult<std::vector<uint8_t>> read_user_file_bytes(const std::filesystem::path& path, uint64_t max_bytes) {
  auto opened = open_checked(path, O_RDONLY, false);
  if (!opened) return std::unexpected(opened.error());
  return read_regular<std::vector<uint8_t>>(opened->first, max_bytes);
}

}  // namespace dz
