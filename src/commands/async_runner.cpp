/*
 * Hands a command to the blocking pool and answers its request from there, or from the calling
 * thread when the task could not be spawned.
 */
#include "commands/async_runner.hpp"

#include <atomic>
#include <exception>
#include <fmt/format.h>
#include <memory>

#include "commands/blocking_pool.hpp"

namespace dz::commands {

namespace {

std::atomic<uint64_t> next_task_id{1};

std::string crash_answer(const std::string& crash_text, const std::string& description) {
  // The row's text is known only at run time, so its braces must form a valid format string.
  return fmt::format(fmt::runtime(crash_text), description);
}

}  // namespace

void run_blocking_command(const CommandEntry& entry, CommandRequest request) {
  const uint64_t task = next_task_id.fetch_add(1);
  // Shared so that the request can still be answered here if spawning fails.
  auto shared = std::make_shared<CommandRequest>(std::move(request));
  // Copied because the task may run after the entry reference has ceased to be valid.
  auto run = entry.run;
  auto crash_text = entry.crash_text;
  auto spawned = spawn_blocking([shared, run, crash_text, task] {
    CommandAnswer answer;
    try {
      answer = run(*shared);
    } catch (const std::exception& e) {
      answer = Err(crash_answer(crash_text, fmt::format("task {} panicked with message \"{}\"", task, e.what())));
    } catch (...) {
      answer = Err(crash_answer(crash_text, fmt::format("task {} panicked", task)));
    }
    if (answer) shared->reply.succeed(std::move(*answer));
    else shared->reply.fail(answer.error());
  });
  if (!spawned) {
    shared->reply.fail(crash_answer(crash_text, fmt::format("task {} was cancelled: {}", task, spawned.error())));
  }
}

}  // namespace dz::commands
