#pragma once
// What a UI batch records: one report per step that ran and the report of
// the whole batch, each with a compact and a pretty JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace dz::ui_batch {

struct UiBatchStepReport {
  uint64_t index = 0;
  std::string stepType;
  std::optional<std::string> id;
  std::string section;
  std::optional<std::string> label;
  std::string status;  // "ok", "failed" or "skipped"
  std::optional<std::string> action;
  std::optional<std::string> path;
  std::optional<std::string> metaPath;
  uint64_t elapsedMs = 0;
  std::optional<std::string> error;
};

struct UiBatchReport {
  std::optional<std::string> title;
  std::string manifest;
  std::string outputDir;
  std::string requestedPath;
  uint64_t totalSteps = 0;
  uint64_t captures = 0;
  uint64_t failed = 0;
  uint64_t skipped = 0;
  uint64_t elapsedMs = 0;
  std::vector<UiBatchStepReport> events;
};

// Every key always written, an absent value as null.
Json to_json(const UiBatchStepReport& report);
Json to_json(const UiBatchReport& report);

// No whitespace at all (the output lines).
std::string compact_json(const Json& value);
// Two blanks per level, ": " after keys, [] for an empty list, no final line break.
std::string pretty_json(const Json& value);
// Both with DEL and the C1 controls escaped as well (escape_terminal_controls):
// a manifest's value never reaches a terminal, or a printed report, raw.

}  // namespace dz::ui_batch
