#pragma once
// The downloader process's output: its progress, oversize and bound lines, and
// the reader of its pipe.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dz::downloads {

// The "OVERSIZE received limit" line: (received, limit), or nothing.
std::optional<std::pair<uint64_t, uint64_t>> parse_oversize_line(std::string_view line);
// The "BEYOND_BOUND bound" line: the bound, or nothing.
std::optional<uint64_t> parse_beyond_bound_line(std::string_view line);

// A "PROGRESS w t" line: (written, total when above 0), or nothing.
std::optional<std::pair<uint64_t, std::optional<uint64_t>>> parse_progress_line(std::string_view line);

// Reads the child's output line by line through an 8 KiB buffer.
class OutputLineReader {
 public:
  explicit OutputLineReader(int fd) : fd_(fd) {}
  enum class Kind { Line, End, Error, Pending };
  struct Outcome {
    Kind kind;
    std::string text;  // the line (without "\n" and a "\r" before it), or the error
  };
  // One line, the end of output, a read error (also a line that is not
  // UTF-8), or Pending when no whole line arrived within `wait`.
  Outcome read_line(std::chrono::milliseconds wait);
  // No whole line is buffered and none waits in the pipe: every line the
  // child wrote so far has been read.
  bool caught_up();

 private:
  int fd_;
  std::string pending_;
  bool ended_ = false;
};

// Reads a pipe to its end; the text, or empty text when it is not UTF-8.
std::string pipe_reader_thread(int fd);

}  // namespace dz::downloads
