/*
 * Builds the texts for arguments that cannot be taken: a bytes payload, a missing key or an
 * unsuitable value, plus the frame naming key and command. For secret keys, the found value is
 * reduced to its JSON kind before the text is passed on.
 */
#include "commands/arguments.hpp"

#include <fmt/format.h>

namespace dz::commands {

namespace {

// What was found, by kind only.
std::string_view kind_only(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

// The match is exact and case-sensitive, so a new secret key must be added here to have its value
// hidden.
bool is_secret_key(std::string_view key) { return key == "password" || key == "token"; }

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string value_reason(std::string_view key, const Json& found, std::string reason) {
  if (!is_secret_key(key)) return reason;
  // The reason is "invalid type: {found}, expected {what}" or the same with
  // "invalid value"; keep its frame and the expectation, drop the content.
  const std::string described = json_read::describe(found);
  const auto at = reason.find(described);
  // For example, "invalid type: string "4", expected u16" becomes "invalid type: string, expected
  // u16".
  if (at != std::string::npos) return reason.replace(at, described.size(), kind_only(found));
  // A reason worded otherwise might still hold the value, so it is dropped whole.
  return fmt::format("invalid {}", kind_only(found));
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace dz::commands
