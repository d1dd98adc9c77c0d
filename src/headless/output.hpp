#pragma once
// Where a mode writes its result lines.
#include <functional>
#include <string>

namespace dz::headless {

// Receives one result line without its line feed.
using LineSink = std::function<void(const std::string& line)>;

// Writes lines to standard output, each ending in one line feed. Write errors
// (a closed or missing stream) are ignored: the exit code still tells the outcome.
void write_stdout_line(const std::string& line);

// A closed standard stream given /dev/null (so that no file opened later takes
// its number), standard output line-buffered and standard error unbuffered,
// and a broken pipe turned into a failed write instead of the end of the process.
void prepare_output_streams();

}  // namespace dz::headless
