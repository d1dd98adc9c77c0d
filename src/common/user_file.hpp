#pragma once
// Opening and reading a file the user named. Nothing here blocks on a FIFO
// or acts on a device: the path is looked at before it is opened (only a
// regular file, a folder the open then refuses, or a pipe the caller allows
// goes further), the open does not wait (O_NONBLOCK) nor take a terminal
// (O_NOCTTY), and the opened file is checked again. Whole reads are bounded
// in bytes, a pipe's also in time. Failures are kinds, so that each caller
// words them in its own texts; text() gives the usual words.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace dz {

struct FileFailure {
  enum Kind {
    nul_in_path,      // "the path contains a NUL character"
    folder,           // the system's EISDIR text
    not_regular,      // "not a regular file": a FIFO, socket or device
    too_large,        // "file too large"
    system,           // the system's text for error_number
    pipe_no_writer,   // "timed out after {}ms waiting for the pipe's writer"
    pipe_unfinished,  // "timed out after {}ms reading the pipe before its writer closed it"
  };
  Kind kind = system;
  int error_number = 0;
  std::chrono::milliseconds pipe_wait{0};

  std::string text() const;
};

template <class T>
using FileResult = std::expected<T, FileFailure>;

// An opened regular file: its descriptor (closed with the object) and the
// size it had when it was opened.
class OpenFile {
 public:
  OpenFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  // Hands the descriptor over; the caller closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  uint64_t size_;
};

// Opens a regular file; `flags` are O_RDONLY or O_RDWR with any of O_NOFOLLOW
// and the like.
FileResult<OpenFile> open_user_file(const std::filesystem::path& path, int flags);

struct WholeFileLimits {
  // More bytes than this fail with too_large, a regular file before anything
  // is read.
  uint64_t max_bytes = std::numeric_limits<uint64_t>::max();
  // A named or anonymous pipe (such as the shell's `<(command)`) is read
  // until its writer closes it, at most this long from the open; past it the
  // read fails with pipe_no_writer when no writer was seen and with
  // pipe_unfinished when one was (it sent too slowly, or kept the pipe open).
  // An empty pipe whose writer has already gone reads as empty when the pipe
  // shows the hang-up, and otherwise looks like a named pipe that nobody has
  // opened yet and ends the same way. Zero refuses pipes as not_regular.
  std::chrono::milliseconds pipe_wait{0};
};

// The file's bytes, read whole.
FileResult<std::string> read_user_file(const std::filesystem::path& path, const WholeFileLimits& limits = {});
FileResult<std::vector<uint8_t>> read_user_file_bytes(const std::filesystem::path& path, uint64_t max_bytes);

}  // namespace dz
