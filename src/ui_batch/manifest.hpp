#pragma once
// The UI batch manifest: a list of screen steps, read from a JSON file by the
// strict reader (exact keys, typed values, duplicate keys refused).
#include <chrono>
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

// No real manifest comes near this size; a larger file is refused before it
// is read.
inline constexpr uint64_t kMaxManifestBytes = uint64_t{4} << 20;
// A manifest given as a pipe (`--manifest <(command)`) must have arrived
// whole this long after the open: ample for a command that prints one, and
// a named pipe that nobody writes to fails instead of holding the run.
inline constexpr std::chrono::milliseconds kManifestPipeWait{10000};

// The manifest from its file or pipe; "read UI batch manifest failed: {}"
// when it cannot be read, is larger than kMaxManifestBytes ("file too
// large"), does not arrive whole within `pipe_wait`, or is not UTF-8.
Result<UiBatchManifest> load_ui_batch_manifest(const std::filesystem::path& path,
                                               std::chrono::milliseconds pipe_wait = kManifestPipeWait);

}  // namespace dz::ui_batch
