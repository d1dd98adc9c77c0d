#pragma once
// Argument extraction: each argument of a command is taken out of the request's
// payload by its key and kind, with the reader's standard texts for what is
// wrong. Kinds are small tag types:
//   Value                  what the body receives
//   name                   the kind's name, for listing a command's arguments
//   optional               absent key and null both give none
//   read(json) -> Result   the value reader (wrong JSON type, out of range)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_request.hpp"
#include "common/json_read.hpp"
#include "common/result.hpp"

namespace dz::commands {

namespace arg {

struct Text {
  using Value = std::string;
  static constexpr std::string_view name = "text";
  static constexpr bool optional = false;
  static Result<std::string> read(const Json& v) { return json_read::read_string(v); }
};
struct OptionalText {
  using Value = std::optional<std::string>;
  static constexpr std::string_view name = "optional text";
  static constexpr bool optional = true;
  static Result<std::string> read(const Json& v) { return json_read::read_string(v); }
};
struct U8 {
  using Value = uint8_t;
  static constexpr std::string_view name = "u8";
  static constexpr bool optional = false;
  static Result<uint8_t> read(const Json& v) { return json_read::read_int<uint8_t>(v); }
};
struct OptionalU8 {
  using Value = std::optional<uint8_t>;
  static constexpr std::string_view name = "optional u8";
  static constexpr bool optional = true;
  static Result<uint8_t> read(const Json& v) { return json_read::read_int<uint8_t>(v); }
};
struct OptionalU16 {
  using Value = std::optional<uint16_t>;
  static constexpr std::string_view name = "optional u16";
  static constexpr bool optional = true;
  static Result<uint16_t> read(const Json& v) { return json_read::read_int<uint16_t>(v); }
};
struct OptionalU64 {
  using Value = std::optional<uint64_t>;
  static constexpr std::string_view name = "optional u64";
  static constexpr bool optional = true;
  static Result<uint64_t> read(const Json& v) { return json_read::read_int<uint64_t>(v); }
};
struct Bool {
  using Value = bool;
  static constexpr std::string_view name = "bool";
  static constexpr bool optional = false;
  static Result<bool> read(const Json& v) { return json_read::read_bool(v); }
};
struct OptionalBool {
  using Value = std::optional<bool>;
  static constexpr std::string_view name = "optional bool";
  static constexpr bool optional = true;
  static Result<bool> read(const Json& v) { return json_read::read_bool(v); }
};
struct ByteList {
  using Value = std::vector<uint8_t>;
  static constexpr std::string_view name = "byte list";
  static constexpr bool optional = false;
  static Result<std::vector<uint8_t>> read(const Json& v) {
    return json_read::read_list<uint8_t>(v, [](const Json& item) { return json_read::read_int<uint8_t>(item); });
  }
};
// Any JSON value; null is a value here, not an absence.
struct JsonValue {
  using Value = Json;
  static constexpr std::string_view name = "JSON value";
  static constexpr bool optional = false;
  static Result<Json> read(const Json& v) { return v; }
};
// A record read by its own reader (Result<T> reader(const Json&)), whose texts
// are the reasons.
template <class T, auto Reader>
struct Record {
  using Value = T;
  static constexpr std::string_view name = "record";
  static constexpr bool optional = false;
  static Result<T> read(const Json& v) { return Reader(v); }
};
// The running application's handle; nothing is read from the payload.
struct App {
  using Value = AppHandle;
  static constexpr std::string_view name = "application handle";
};

}  // namespace arg

// Keys whose values are secrets: a failure text names the key and the kind of
// value found, never the value itself.
bool is_secret_key(std::string_view key);

// The reason for a payload of raw bytes where a value was expected.
std::string bytes_payload_reason(std::string_view command, std::string_view key);
// The reason for a required key that is absent.
std::string missing_key_reason(std::string_view command, std::string_view key);
// A value reader's reason, with the found value's content removed for secret keys.
std::string value_reason(std::string_view key, const Json& found, std::string reason);
// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// Takes one argument: its value, or the reason it cannot be taken.
template <class Kind>
Result<typename Kind::Value> extract_argument(std::string_view command, std::string_view key,
                                              const CommandRequest& request) {
  if constexpr (std::is_same_v<Kind, arg::App>) {
    return request.app;
  } else {
    const Json* payload = std::get_if<Json>(&request.payload);
    if (!payload) return Err(bytes_payload_reason(command, key));
    const Json* found = nullptr;
    if (payload->is_object()) {
      auto it = payload->find(key);
      if (it != payload->end()) found = &*it;
    }
    if (!found) {
      if constexpr (Kind::optional) return typename Kind::Value{};
      else return Err(missing_key_reason(command, key));
    }
    if constexpr (Kind::optional) {
      if (found->is_null()) return typename Kind::Value{};
    }
    auto value = Kind::read(*found);
    if (!value) return Err(value_reason(key, *found, std::move(value.error())));
    return typename Kind::Value(std::move(*value));
  }
}

}  // namespace dz::commands
