#pragma once
// Reading a file named by the user whole, for the batch's manifest and its
// capture copies. Regular files are read; a folder fails with the system's
// EISDIR text, a socket or device with "not a regular file", and a pipe is
// read only where the caller allows it, with a bounded wait for its writer.
// Nothing here blocks the reader for longer than the caller's bound.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "common/result.hpp"

namespace dz::ui_batch {

inline constexpr const char* kFileTooLarge = "file too large";

struct WholeFileLimits {
  // More bytes than this fail with "file too large", a regular file before
  // anything is read.
  uint64_t max_bytes = std::numeric_limits<uint64_t>::max();
  // A named or anonymous pipe (such as the shell's `<(command)`) is read
  // until its writer closes it, at most this long from the open; past it the
  // read fails with "timed out after {}ms waiting for the pipe's writer" when
  // no writer was seen, and with "timed out after {}ms reading the pipe
  // before its writer closed it" when one was (it sent too slowly, or kept
  // the pipe open). An
  // empty pipe whose writer has already gone reads as empty when the pipe
  // shows the hang-up, and otherwise looks like a named pipe that nobody has
  // opened yet and ends the same way. Zero refuses pipes with "not a regular
  // file".
  std::chrono::milliseconds pipe_wait{0};
};

// The file's bytes, or the cause of the failure (the system's error text or
// one of the texts above).
Result<std::string> read_whole_file(const std::filesystem::path& path, const WholeFileLimits& limits = {});

}  // namespace dz::ui_batch
