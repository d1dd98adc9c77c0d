#pragma once
// Where a mode writes its result lines, and the notes it leaves a person.
#include <functional>
#include <string>

#include "common/result.hpp"

namespace dz::headless {

// Receives one result line without its line feed. A line that cannot be
// written is an error (results_not_written), which ends the mode: a run whose
// results are lost is no success.
using LineSink = std::function<Status(const std::string& line)>;

// Receives one line for standard error (the failure line, notes for a person
// at a terminal); it cannot fail, since nothing is left to report it on.
using NoteSink = std::function<void(const std::string& line)>;

// Writes the line and its line feed to standard output and flushes them: 0,
// or the system's error number (a full disk, a pipe whose reader has gone).
int write_stdout_line(const std::string& line);

// The line and its line feed to standard error; write errors are dropped.
void write_stderr_line(const std::string& line);

// "results could not be written to standard output: {}" with the system's text.
std::string results_not_written(int error_number);

// The result sink of a real run: write_stdout_line, its failure as text.
Status print_result_line(const std::string& line);

// Whether standard error is a terminal, so that a person reads it.
bool stderr_is_terminal();

// A closed standard stream given /dev/null (so that no file opened later takes
// its number), standard output line-buffered and standard error unbuffered,
// and a broken pipe turned into a failed write instead of the end of the process.
void prepare_output_streams();

}  // namespace dz::headless
