/*
 * Turns a JSON manifest into a list of typed steps. Loading reads the file within its size and
 * time limits, checks the encoding and passes the text to the parser, which accepts either a bare
 * array of steps or an object holding one. Each step is then read by key or by position through
 * one shared field table. The first error ends the load, and no partial manifest is returned.
 */
#include "ui_batch/manifest.hpp"

#include <array>

#include "common/json_read.hpp"
#include "common/user_file.hpp"
#include "common/utf8.hpp"

namespace dz::ui_batch {

namespace {

namespace jr = json_read;

constexpr std::string_view kStepName = "struct HeadlessUiBatchStep";
constexpr size_t kStepFields = 11;
// A key's index here is also its position in the array form and its case in read_field, so the
// three must change together.
constexpr std::array<std::string_view, kStepFields> kKeys{"type", "id",  "section", "label",  "gesture", "x",
                                                          "y",    "x2", "y2",      "waitMs", "optional"};

template <class T, class Read>
Status read_optional(const Json& value, std::optional<T>& into, Read&& read) {
  // An explicit null counts as an absent value, which lets the array form leave out a middle field
  // without shifting the others.
  if (value.is_null()) {
    into.reset();
    return {};
  }
  auto got = read(value);
  if (!got) return Err(std::move(got.error()));
  into = std::move(*got);
  return {};
}

// Reads field `index` of the table from its value.
Status read_field(HeadlessUiBatchStep& step, size_t index, const Json& value) {
  auto text = [](const Json& v) { return jr::read_string(v); };
  auto u16 = [](const Json& v) { return jr::read_int<uint16_t>(v); };
  switch (index) {
    case 0: {
      auto type = jr::read_string(value);
      if (!type) return Err(std::move(type.error()));
      step.type = std::move(*type);
      return {};
    }
    case 1: return read_optional(value, step.id, text);
    case 2: return read_optional(value, step.section, text);
    case 3: return read_optional(value, step.label, text);
    case 4: return read_optional(value, step.gesture, text);
    case 5: return read_optional(value, step.x, u16);
    case 6: return read_optional(value, step.y, u16);
    case 7: return read_optional(value, step.x2, u16);
    case 8: return read_optional(value, step.y2, u16);
    case 9: return read_optional(value, step.waitMs, [](const Json& v) { return jr::read_int<uint64_t>(v); });
    // Index 10 lands here. Callers stay below kStepFields, but a twelfth field without its own
    // case would be read into `optional`.
    default: return read_optional(value, step.optional, [](const Json& v) { return jr::read_bool(v); });
  }
}

}  // namespace

Result<HeadlessUiBatchStep> read_batch_step(const Json& value) {
  HeadlessUiBatchStep step;
  if (value.is_object()) {
    // In document order, so the first faulty member is the one named.
    bool has_type = false;
    for (const auto& [key, member] : value.items()) {
      for (size_t i = 0; i < kStepFields; ++i) {
        // Keys match exactly, case included. An unknown key matches no entry and is ignored,
        // whatever its value.
        if (kKeys[i] != key) continue;
        if (auto read = read_field(step, i, member); !read) return Err(std::move(read.error()));
        has_type |= i == 0;
      }
    }
    // Checked after the loop, so a faulty member is reported ahead of a missing type.
    if (!has_type) return Err(jr::missing_field("type"));
    return step;
  }
  if (value.is_array()) {
    // The array form has no defaults for missing places: 10 values fail here and 12 fail below,
    // each with its own text.
    if (value.size() < kStepFields)
      return Err(jr::invalid_length(value.size(), std::string(kStepName) + " with 11 elements"));
    if (value.size() > kStepFields) return Err(jr::invalid_length(value.size(), "fewer elements in array"));
    for (size_t i = 0; i < kStepFields; ++i) {
      if (auto read = read_field(step, i, value[i]); !read) return Err(std::move(read.error()));
    }
    return step;
  }
  return Err(jr::invalid_type(value, kStepName));
}

Result<UiBatchManifest> parse_ui_batch_manifest(std::string_view text) {
  // The byte-order mark is not skipped: the text must begin with a JSON value.
  if (text.starts_with("\xEF\xBB\xBF")) return Err("parse UI batch manifest failed: expected value at line 1 column 1");
  auto parsed = jr::parse_strict(text);
  if (!parsed) {
    // A key given twice is the reader's own complaint about a record.
    if (parsed.error().starts_with("duplicate field")) return Err(std::move(parsed.error()));
    return Err("parse UI batch manifest failed: " + parsed.error());
  }
  UiBatchManifest manifest;
  // Points into the parsed document, which therefore has to stay alive until the steps have been
  // read.
  const Json* steps = &*parsed;
  if (!parsed->is_array()) {
    if (!parsed->is_object() || !parsed->contains("steps")) return Err("UI batch manifest requires steps");
    const Json& object = *parsed;
    // Unlike step fields, a title or stopOnError of the wrong type is passed over without an
    // error. The string "false" leaves stopOnError at true.
    if (auto title = object.find("title"); title != object.end() && title->is_string())
      manifest.title = title->get<std::string>();
    if (auto stop = object.find("stopOnError"); stop != object.end() && stop->is_boolean())
      manifest.stopOnError = stop->get<bool>();
    steps = &object.at("steps");
  }
  // Errors from here go out without the parse prefix, since the text was valid JSON and a step or
  // the list itself was at fault.
  auto list = jr::read_list<HeadlessUiBatchStep>(*steps, read_batch_step);
  if (!list) return Err(std::move(list.error()));
  manifest.steps = std::move(*list);
  return manifest;
}

Result<UiBatchManifest> load_ui_batch_manifest(const std::filesystem::path& path, std::chrono::milliseconds pipe_wait) {
  // The limits go to the reader, so an oversized file or a silent pipe fails before parsing
  // starts.
  auto text = read_user_file(path, WholeFileLimits{kMaxManifestBytes, pipe_wait});
  if (!text) return Err("read UI batch manifest failed: " + text.error().text());
  // Checked ahead of the parser so that bad bytes are reported as a read failure, not as a JSON
  // error.
  if (!utf8::is_valid(*text)) return Err("read UI batch manifest failed: stream did not contain valid UTF-8");
  return parse_ui_batch_manifest(*text);
}

}  // namespace dz::ui_batch
