#pragma once
// Runs an asynchronous command: the whole request is moved onto the blocking
// pool, where its arguments are taken, its body runs and it is answered. A
// body that throws is answered with the row's crash text, whose "{}" is the
// task's description ("task 7 panicked with message \"...\""); the process
// goes on.
#include "commands/command_request.hpp"
#include "commands/command_table.hpp"

namespace dz::commands {

void run_blocking_command(const CommandEntry& entry, CommandRequest request);

}  // namespace dz::commands
