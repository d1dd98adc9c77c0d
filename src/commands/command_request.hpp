#pragma once
// One call of the page: the command name, its payload, the one-shot reply and
// the application handle that bodies sending events or ending the program get.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/event_sink.hpp"
#include "common/json.hpp"

namespace dz::commands {

struct AppHandle {
  dz::EventSink* events = nullptr;                  // events to the page; nullptr in headless runs
  std::function<void(int exit_code)> request_exit;  // ends the application; may be empty
};

// JSON, or raw bytes (the page never sends bytes).
using Payload = std::variant<dz::Json, std::vector<uint8_t>>;

// The answer channel of one request: move-only, answers exactly once. A reply
// dropped without an answer still answers, with a failure, so the page never
// waits for ever.
class CommandReply {
 public:
  // ok=true: json_text is the result's JSON text; ok=false: json_text is the
  // error as a JSON string text.
  using Callback = std::function<void(bool ok, std::string json_text)>;

  explicit CommandReply(Callback callback);
  CommandReply(CommandReply&& other) noexcept;
  CommandReply& operator=(CommandReply&& other) noexcept;
  CommandReply(const CommandReply&) = delete;
  CommandReply& operator=(const CommandReply&) = delete;
  ~CommandReply();

  // Success with the result's JSON text. Ignored after the first answer.
  void succeed(std::string json_text);
  // Failure with one error text, sent as a JSON string. Ignored after the first answer.
  void fail(std::string_view error_text);
  // The answer as the callback takes it, for a reply that passes on what
  // another reply was given. Ignored after the first answer.
  void answer(bool ok, std::string json_text);
  bool answered() const { return !callback_; }

 private:
  Callback callback_;
};

struct CommandRequest {
  std::string command;
  Payload payload;
  CommandReply reply;
  AppHandle app;
};

// Handles one page call: a known command is answered (synchronous ones before
// this returns, asynchronous ones later from a pool thread); an unknown name is
// answered "Command {} not found". Exactly one answer.
void handle_command(CommandRequest request);

// Run at the program's start, before its first command: removes the partial
// files that the firmware and installer downloads of an earlier run left
// (ended with their program, or by a power loss), leaving those that a running
// download (of another instance of the program) still holds.
void remove_stale_downloads();

}  // namespace dz::commands
