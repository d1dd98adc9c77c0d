/*
 * Passes one answer to the stored callback. An empty callback_ marks a reply as answered or moved
 * from, and every path ends in answer(), which checks it.
 */
#include "commands/command_request.hpp"

#include <utility>

namespace dz::commands {

namespace {
constexpr std::string_view kUnanswered = "command ended without an answer";
}

CommandReply::CommandReply(Callback callback) : callback_(std::move(callback)) {}

// A moved-from std::function may still hold its target, so the source is emptied explicitly;
// otherwise both replies could answer.
CommandReply::CommandReply(CommandReply&& other) noexcept : callback_(std::exchange(other.callback_, nullptr)) {}

CommandReply& CommandReply::operator=(CommandReply&& other) noexcept {
  if (this != &other) {
    if (callback_) fail(kUnanswered);
    callback_ = std::exchange(other.callback_, nullptr);
  }
  return *this;
}

CommandReply::~CommandReply() {
  if (callback_) fail(kUnanswered);
}

void CommandReply::succeed(std::string json_text) { answer(true, std::move(json_text)); }

void CommandReply::fail(std::string_view error_text) {
  answer(false, to_compact(Json(std::string(error_text))));
}

void CommandReply::answer(bool ok, std::string json_text) {
  if (!callback_) return;
  // Emptied before the call, so a callback that throws or comes back to this reply cannot cause a
  // second answer.
  auto callback = std::exchange(callback_, nullptr);
  try {
    callback(ok, std::move(json_text));
  } catch (...) {
    // The host's delivery failed; there is nobody left to tell.
  }
}

}  // namespace dz::commands
