#pragma once
// The daily application log: logs/dezizovav_<date>.log in the per-user data
// folder, UTF-8 with a byte-order mark at the start of each file, one line per
// call, never held open between calls.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace dz::app_log {

// The date a line is filed under: its own first 10 bytes when they read
// "dddd-dd-dd", otherwise today's UTC date.
std::string log_file_date(std::string_view line);

// The most bytes of one line that reach the log: a page that logs in a loop
// or logs a huge value cannot fill the disk through it.
inline constexpr size_t kMaxLogLineBytes = 16 * 1024;

// Appends the line with its control characters escaped (escape_control_chars:
// a line feed in a path or a page text cannot start a forged line), whole
// when that has at most kMaxLogLineBytes; a longer one is cut at the last
// character boundary within that, followed by " …[line cut: {the line's
// length as given} bytes]".
void append_bounded_line(std::string& out, std::string_view line);

// Appends the line (escaped and bounded as above) and a line feed to the
// day's file and answers the file's full path. Appends of the whole process
// are ordered by one lock, so lines never interleave and a new file gets
// exactly one byte-order mark.
Result<std::string> append_app_log(std::string_view line);

// Creates the "logs" folder and answers its full path.
Result<std::string> get_log_dir();

}  // namespace dz::app_log
