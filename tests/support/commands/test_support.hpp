#pragma once
// Calls a command as the page does and waits (bounded) for its one answer.
#include <chrono>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "common/channel.hpp"

namespace dz::commands::testing {

struct Answer {
  bool ok = false;
  std::string text;  // the result's JSON text, or the error as a JSON string text
  // The error text itself (the JSON string decoded).
  std::string error() const { return ok ? std::string() : Json::parse(text).get<std::string>(); }
};

// Starts one call; the receiver gets its answer.
inline OneShotReceiver<Answer> start_call(const CommandTable& table, std::string name, Payload payload,
                                          AppHandle app = {}) {
  auto [tx, rx] = make_oneshot<Answer>();
  auto sender = std::make_shared<OneShotSender<Answer>>(std::move(tx));
  CommandReply reply([sender](bool ok, std::string text) { sender->send(Answer{ok, std::move(text)}); });
  handle_command(table, CommandRequest{std::move(name), std::move(payload), std::move(reply), std::move(app)});
  return std::move(rx);
}

inline std::optional<Answer> await_answer(OneShotReceiver<Answer>& rx,
                                          std::chrono::milliseconds wait = std::chrono::seconds(20)) {
  auto got = rx.recv_for(wait);
  if (!got.ok()) return std::nullopt;
  return std::move(got.value);
}

inline Answer call(const CommandTable& table, std::string name, Payload payload, AppHandle app = {}) {
  auto rx = start_call(table, std::move(name), std::move(payload), std::move(app));
  auto answer = await_answer(rx);
  return answer ? *answer : Answer{false, "\"no answer within the test's bound\""};
}

}  // namespace dz::commands::testing
