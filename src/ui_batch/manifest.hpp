#pragma once
// The UI batch manifest: a list of screen steps, read from a JSON file by the
// strict reader (exact keys, typed values, duplicate keys refused).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace dz::ui_batch {

struct HeadlessUiBatchStep {
  std::string type;
  std::optional<std::string> id;
  std::optional<std::string> section;
  std::optional<std::string> label;
  std::optional<std::string> gesture;
  std::optional<uint16_t> x;
  std::optional<uint16_t> y;
  std::optional<uint16_t> x2;
  std::optional<uint16_t> y2;
  std::optional<uint64_t> waitMs;
  std::optional<bool> optional;
};

struct UiBatchManifest {
  std::optional<std::string> title;
  bool stopOnError = true;
  std::vector<HeadlessUiBatchStep> steps;
};

// One step from an object (by key) or an array of exactly 11 values.
Result<HeadlessUiBatchStep> read_batch_step(const Json& value);

// The manifest from its text: "parse UI batch manifest failed: {}",
// "UI batch manifest requires steps", or the reader's text for a bad step.
Result<UiBatchManifest> parse_ui_batch_manifest(std::string_view text);

// The manifest from its file; "read UI batch manifest failed: {}" when it
// cannot be read or is not UTF-8.
Result<UiBatchManifest> load_ui_batch_manifest(const std::filesystem::path& path);

}  // namespace dz::ui_batch
