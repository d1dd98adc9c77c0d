#pragma once
// The command table: every command the page may call, by exact name, with its
// mode and the runner that takes its arguments, runs its body and makes the
// answer. Rows are written with sync_command / async_command:
//
//   table.add(sync_command("get_status", Args<arg::Text, arg::U8>{{"path", "target"}},
//       [](std::string path, uint8_t target) -> Result<Json> { ... }));
//
// The arguments are taken in the order listed; the first that fails answers
// "invalid args `{}` for command `{}`: {}" and the body does not run.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "commands/arguments.hpp"
#include "commands/command_request.hpp"
#include "common/json.hpp"
#include "common/json_writer.hpp"
#include "common/result.hpp"

namespace dz::commands {

enum class CommandMode { Sync, Async };

// The answer of a run: the result's JSON text, or one error text.
using CommandAnswer = Result<std::string>;

// One argument of a row: its payload key (empty for the application handle)
// and the name of its kind.
struct CommandArgument {
  std::string key;
  std::string kind;
  bool operator==(const CommandArgument&) const = default;
};

struct CommandEntry {
  std::string name;
  CommandMode mode = CommandMode::Sync;
  // In extraction order.
  std::vector<CommandArgument> arguments;
  // Takes the arguments, runs the body, writes the result. May throw only
  // what the body throws; the async runner turns that into `crash_text`.
  std::function<CommandAnswer(const CommandRequest&)> run;
  // Async rows: the answer when the task crashes, "{}" being the task's description.
  std::string crash_text;
};

class CommandTable {
 public:
  // A name may stand once; adding it again is a programming error and ends the process.
  void add(CommandEntry entry);
  const CommandEntry* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandEntry, std::less<>> entries_;
};

template <class... Kinds>
struct Args {
  std::array<std::string_view, sizeof...(Kinds)> keys;
};

// The result's JSON text, or "JSON error: {}" when it cannot be written.
CommandAnswer write_result(const Result<Json>& outcome);
// A result written as text already (a long answer is not built as a JSON
// tree first): answered as it stands.
inline CommandAnswer write_result(Result<JsonText> outcome) {
  if (!outcome) return Err(std::move(outcome.error()));
  return std::move(outcome->text);
}

// A record's outcome as its JSON form (its `to_json`), an error unchanged.
template <class T>
Result<Json> as_json(Result<T> outcome) {
  if (!outcome) return Err(std::move(outcome.error()));
  return to_json(*outcome);
}

namespace detail {

template <class... Kinds, class Body, size_t... I>
CommandAnswer run_with_args(std::string_view command, const Args<Kinds...>& args, const Body& body,
                            const CommandRequest& request, std::index_sequence<I...>) {
  std::tuple<std::optional<typename Kinds::Value>...> values;
  std::optional<std::string> failure;
  auto take = [&]<size_t N, class Kind>() {
    if (failure) return;
    auto value = extract_argument<Kind>(command, args.keys[N], request);
    if (!value) failure = invalid_args_text(args.keys[N], command, value.error());
    else std::get<N>(values).emplace(std::move(*value));
  };
  (take.template operator()<I, Kinds>(), ...);
  (void)take;
  if (failure) return Err(std::move(*failure));
  return write_result(body(std::move(*std::get<I>(values))...));
}

}  // namespace detail

template <class... Kinds, class Body>
CommandEntry sync_command(std::string name, Args<Kinds...> args, Body body) {
  CommandEntry entry;
  entry.name = name;
  entry.mode = CommandMode::Sync;
  size_t index = 0;
  ((entry.arguments.push_back({std::string(args.keys[index++]), std::string(Kinds::name)})), ...);
  (void)index;
  entry.run = [name, args, body = std::move(body)](const CommandRequest& request) {
    return detail::run_with_args(name, args, body, request, std::index_sequence_for<Kinds...>{});
  };
  return entry;
}

template <class... Kinds, class Body>
CommandEntry async_command(std::string name, std::string crash_text, Args<Kinds...> args, Body body) {
  CommandEntry entry = sync_command(std::move(name), args, std::move(body));
  entry.mode = CommandMode::Async;
  entry.crash_text = std::move(crash_text);
  return entry;
}

// Answers a known command (a synchronous one before returning, an asynchronous
// one later from the blocking pool) and returns true; returns false and leaves
// the request untouched for a name the table does not hold.
bool dispatch_command(const CommandTable& table, CommandRequest& request);

// The same over the process's command table.
bool dispatch_command(CommandRequest& request);

// handle_command over a given table.
void handle_command(const CommandTable& table, CommandRequest request);

}  // namespace dz::commands
