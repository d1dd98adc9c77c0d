/*
 * Keeps the command table and carries a request from its name to its answer. For the process's
 * table, handle_command first tracks long work, then dispatch_command finds the entry and either
 * hands the request to run_blocking_command or runs the body at once and answers through the
 * reply. An unknown name leaves the reply unanswered, and handle_command then fails it.
 */
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include "commands/async_runner.hpp"
#include "commands/command_registry.hpp"
#include "commands/command_table.hpp"
#include "commands/long_work.hpp"

namespace dz::commands {

void CommandTable::add(CommandEntry entry) {
  // Copied first, because the entry is moved away in the next call and the message still needs the
  // name.
  auto name = entry.name;
  if (!entries_.emplace(name, std::move(entry)).second) {
    std::fprintf(stderr, "command %s is registered twice\n", name.c_str());
    std::abort();
  }
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

CommandAnswer write_result(const Result<Json>& outcome) {
  if (!outcome) return Err(outcome.error());
  try {
    return to_compact(*outcome);
  } catch (const std::exception& e) {
    return Err(fmt::format("JSON error: {}", e.what()));
  }
}

bool dispatch_command(const CommandTable& table, CommandRequest& request) {
  const CommandEntry* entry = table.find(request.command);
  if (!entry) return false;
  if (entry->mode == CommandMode::Async) {
    // The request is gone after this move, so nothing below may touch it.
    run_blocking_command(*entry, std::move(request));
    return true;
  }
  CommandAnswer answer;
  try {
    answer = entry->run(request);
  } catch (const std::exception& e) {
    answer = Err(fmt::format("command {} failed: {}", request.command, e.what()));
  } catch (...) {
    answer = Err(fmt::format("command {} failed", request.command));
  }
  if (answer) request.reply.succeed(std::move(*answer));
  else request.reply.fail(answer.error());
  return true;
}

bool dispatch_command(CommandRequest& request) { return dispatch_command(process_command_table(), request); }

void handle_command(const CommandTable& table, CommandRequest request) {
  if (!dispatch_command(table, request)) request.reply.fail(fmt::format("Command {} not found", request.command));
}

void handle_command(CommandRequest request) {
  // Tracking replaces the reply, so it must come before the request is moved on.
  track_long_work(request);
  handle_command(process_command_table(), std::move(request));
}

}  // namespace dz::commands
