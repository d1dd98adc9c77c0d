/*
 * Converts the session records to and from JSON. Reading is driven by one field table per record:
 * a shared routine matches keys or array positions against the table and calls each field's
 * reader, which stores the value or passes its error up. Nested records go through the same
 * routine, so a bad value deep in a transcript fails the whole session. Writing exists twice, once
 * as a Json tree and once streamed straight into a JsonWriter, and both must list the same keys in
 * the same order as the tables. A new field therefore needs its table entry and a line in both
 * writers.
 */
#include "ai_minutes_service/minutes_records.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

#include "common/json_read.hpp"
#include "common/json_writer.hpp"

namespace dz::ai_minutes {
namespace {

// One field of a record: its key, whether a reading must give it, and the
// reader that stores its value.
template <class R>
struct FieldSpec {
  std::string_view key;
  bool required;
  // A plain function pointer, so the table entries can be lambdas only as long as they capture
  // nothing.
  Status (*read)(const Json&, R&);
};

// Reads a record from its object form (keys matched exactly, unknown keys
// skipped, the first missing required key in field order refused) or from its
// array form (exactly one element per field).
template <class R, size_t N>
Result<R> read_record(const Json& value, const std::array<FieldSpec<R>, N>& fields, std::string_view name) {
  // Starts from the member defaults, which is what an optional field keeps when its key is absent.
  // On an error this partly filled record is dropped and the caller sees only the error.
  R out{};
  if (value.is_object()) {
    std::array<bool, N> seen{};
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      for (size_t i = 0; i < N; ++i) {
        if (fields[i].key != key) continue;
        // Only known keys are tracked, so a repeated unknown key passes while a second "id" is
        // refused.
        if (seen[i]) return Err(json_read::duplicate_field(key));
        seen[i] = true;
        if (auto read = fields[i].read(it.value(), out); !read) return Err(std::move(read.error()));
        break;
      }
    }
    // Runs after all present values were read, so a value of the wrong type is reported ahead of a
    // missing key.
    for (size_t i = 0; i < N; ++i) {
      if (!seen[i] && fields[i].required) return Err(json_read::missing_field(fields[i].key));
    }
    return out;
  }
  if (value.is_array()) {
    for (size_t i = 0; i < N; ++i) {
      // Optional fields cannot be left out here, because position alone tells them apart; the
      // required flag is not consulted. Five elements for the six fields of a segment fail at
      // index 5, after the first five were read, so a bad value among those is reported first.
      if (i >= value.size()) {
        return Err(json_read::invalid_length(value.size(), fmt::format("struct {} with {} elements", name, N)));
      }
      if (auto read = fields[i].read(value[i], out); !read) return Err(std::move(read.error()));
    }
    // Surplus elements are noticed only once every field has been read without error.
    if (value.size() > N) return Err(json_read::invalid_length(value.size(), "fewer elements in array"));
    return out;
  }
  return Err(json_read::invalid_type(value, fmt::format("struct {}", name)));
}

// Moves a successful reading into its field, or hands on the error and leaves the field as it was.
template <class T>
Status assign(Result<T> read, T& field) {
  if (!read) return Err(std::move(read.error()));
  field = std::move(*read);
  return {};
}

// Null clears the field and never reaches the reader. The type T is deduced from both the field
// and the reader, so pairing a 16-bit field with the 32-bit reader does not compile.
template <class T>
Status assign_optional(const Json& value, std::optional<T>& field, Result<T> (*reader)(const Json&)) {
  if (value.is_null()) {
    field.reset();
    return {};
  }
  auto read = reader(value);
  if (!read) return Err(std::move(read.error()));
  field = std::move(*read);
  return {};
}

// These short wrappers give each reader one fixed signature, which lets the tables pass them by
// name to assign_optional.
Result<std::string> text(const Json& v) { return json_read::read_string(v); }
Result<uint64_t> u64(const Json& v) { return json_read::read_int<uint64_t>(v); }
Result<uint32_t> u32(const Json& v) { return json_read::read_int<uint32_t>(v); }
Result<uint16_t> u16(const Json& v) { return json_read::read_int<uint16_t>(v); }
Result<std::vector<std::string>> texts(const Json& v) {
  return json_read::read_list<std::string>(v, [](const Json& item) { return json_read::read_string(item); });
}

Status assign_f32(const Json& value, std::optional<float>& field) {
  auto read = read_optional_f32(value);
  if (!read) return Err(std::move(read.error()));
  field = *read;
  return {};
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
template <class T>
Json optional_number(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json text_list(const std::vector<std::string>& values) {
  // Starts as an array so that an empty list is written as [] and not as null.
  Json out = Json::array();
  for (const auto& value : values) out.push_back(value);
  return out;
}

// The order of the entries is the meaning of the array form: swapping startMs and endMs here would
// silently swap them when such a record is read.
const std::array<FieldSpec<AiTranscriptSegment>, 6> kSegmentFields{{
    {"startMs", true, [](const Json& v, AiTranscriptSegment& r) { return assign(u64(v), r.startMs); }},
    {"endMs", true, [](const Json& v, AiTranscriptSegment& r) { return assign(u64(v), r.endMs); }},
    {"speakerId", true, [](const Json& v, AiTranscriptSegment& r) { return assign(text(v), r.speakerId); }},
    {"speakerName", true, [](const Json& v, AiTranscriptSegment& r) { return assign(text(v), r.speakerName); }},
    {"text", true, [](const Json& v, AiTranscriptSegment& r) { return assign(text(v), r.text); }},
    {"confidence", false, [](const Json& v, AiTranscriptSegment& r) { return assign_f32(v, r.confidence); }},
}};

const std::array<FieldSpec<AiActionItem>, 4> kActionItemFields{{
    {"task", true, [](const Json& v, AiActionItem& r) { return assign(text(v), r.task); }},
    {"owner", false, [](const Json& v, AiActionItem& r) { return assign_optional(v, r.owner, text); }},
    {"due", false, [](const Json& v, AiActionItem& r) { return assign_optional(v, r.due, text); }},
    {"confidence", false, [](const Json& v, AiActionItem& r) { return assign_f32(v, r.confidence); }},
}};

// Calls the public item reader defined further down, which in turn uses the item table above.
Result<std::vector<AiActionItem>> action_items(const Json& v) {
  return json_read::read_list<AiActionItem>(v, read_action_item);
}

// All six keys are required, so a summary without decisions must still carry an empty list for
// them.
const std::array<FieldSpec<AiSummary>, 6> kSummaryFields{{
    {"title", true, [](const Json& v, AiSummary& r) { return assign(text(v), r.title); }},
    {"detectedScene", true, [](const Json& v, AiSummary& r) { return assign(text(v), r.detectedScene); }},
    {"summary", true, [](const Json& v, AiSummary& r) { return assign(texts(v), r.summary); }},
    {"decisions", true, [](const Json& v, AiSummary& r) { return assign(texts(v), r.decisions); }},
    {"risks", true, [](const Json& v, AiSummary& r) { return assign(texts(v), r.risks); }},
    {"actionItems", true, [](const Json& v, AiSummary& r) { return assign(action_items(v), r.actionItems); }},
}};

using S = AiMinutesSession;
// The stated size has to equal the number of entries. A larger one would compile and fill the rest
// with an empty key and a null reader, which the array form would then call.
const std::array<FieldSpec<S>, 18> kSessionFields{{
    {"id", true, [](const Json& v, S& r) { return assign(text(v), r.id); }},
    {"title", true, [](const Json& v, S& r) { return assign(text(v), r.title); }},
    {"source", true, [](const Json& v, S& r) { return assign(text(v), r.source); }},
    {"scene", true, [](const Json& v, S& r) { return assign(text(v), r.scene); }},
    {"mode", true, [](const Json& v, S& r) { return assign(text(v), r.mode); }},
    {"status", true, [](const Json& v, S& r) { return assign(text(v), r.status); }},
    {"localDir", true, [](const Json& v, S& r) { return assign(text(v), r.localDir); }},
    {"audioPath", false, [](const Json& v, S& r) { return assign_optional(v, r.audioPath, text); }},
    {"sampleRate", false, [](const Json& v, S& r) { return assign_optional(v, r.sampleRate, u32); }},
    {"channels", false, [](const Json& v, S& r) { return assign_optional(v, r.channels, u16); }},
    {"durationMs", false, [](const Json& v, S& r) { return assign_optional(v, r.durationMs, u64); }},
    {"sizeBytes", false, [](const Json& v, S& r) { return assign_optional(v, r.sizeBytes, u64); }},
    {"lastError", false, [](const Json& v, S& r) { return assign_optional(v, r.lastError, text); }},
    {"cloudJobId", false, [](const Json& v, S& r) { return assign_optional(v, r.cloudJobId, text); }},
    {"transcript", true, [](const Json& v, S& r) { return assign(read_transcript(v), r.transcript); }},
    {"summary", false,
     [](const Json& v, S& r) {
       auto read = read_optional_summary(v);
       // Both returns name Status outright so that the lambda has a single return type to deduce.
       if (!read) return Status(Err(std::move(read.error())));
       r.summary = std::move(*read);
       return Status();
     }},
    {"createdAt", true, [](const Json& v, S& r) { return assign(text(v), r.createdAt); }},
    {"updatedAt", true, [](const Json& v, S& r) { return assign(text(v), r.updatedAt); }},
}};

}  // namespace

Json f32_json(std::optional<float> value) {
  // JSON has no infinity or NaN, so these are written as null and come back as an absent value.
  if (!value || !std::isfinite(*value)) return nullptr;
  // The shortest decimal of the float, read back as a double: the double's own
  // shortest form is that same decimal, which the JSON writer then prints.
  char buffer[64];
  // The conversion writes no terminator, but strtod needs one. For 0.1f the text is "0.1" and the
  // result prints as 0.1, where widening the float directly would print 0.10000000149011612.
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, *value);
  *done.ptr = '\0';
  return std::strtod(buffer, nullptr);
}

Result<std::optional<float>> read_optional_f32(const Json& value) {
  if (value.is_null()) return std::optional<float>();
  if (!value.is_number()) return Err(json_read::invalid_type(value, "f32"));
  const double d = value.get<double>();
  // Beyond the point where rounding reaches the next power of two the value
  // has no 32-bit form: it becomes an infinity of its sign.
  constexpr double kOverflow = 3.4028235677973366e38;
  // Has to come before the cast, which is undefined for a value outside the float range. A reading
  // of 1e39 becomes infinity and -1e39 negative infinity; f32_json would write either back as
  // null.
  if (std::fabs(d) >= kOverflow) return std::optional<float>(std::copysign(INFINITY, d));
  return std::optional<float>(static_cast<float>(d));
}

// Puts in every key, with null for a missing confidence, so the result also satisfies the reader
// of this record.
Json to_json(const AiTranscriptSegment& s) {
  Json out = Json::object();
  out["startMs"] = s.startMs;
  out["endMs"] = s.endMs;
  out["speakerId"] = s.speakerId;
  out["speakerName"] = s.speakerName;
  out["text"] = s.text;
  out["confidence"] = f32_json(s.confidence);
  return out;
}

Json to_json(const AiActionItem& item) {
  Json out = Json::object();
  out["task"] = item.task;
  out["owner"] = optional_text(item.owner);
  out["due"] = optional_text(item.due);
  out["confidence"] = f32_json(item.confidence);
  return out;
}

Json to_json(const AiSummary& summary) {
  Json out = Json::object();
  out["title"] = summary.title;
  out["detectedScene"] = summary.detectedScene;
  out["summary"] = text_list(summary.summary);
  out["decisions"] = text_list(summary.decisions);
  out["risks"] = text_list(summary.risks);
  Json items = Json::array();
  for (const auto& item : summary.actionItems) items.push_back(to_json(item));
  out["actionItems"] = std::move(items);
  return out;
}

// Builds the whole session as a tree, copying every string and nested record. The streamed form in
// write_session has to stay equal to it key for key.
Json to_json(const AiMinutesSession& s) {
  Json out = Json::object();
  out["id"] = s.id;
  out["title"] = s.title;
  out["source"] = s.source;
  out["scene"] = s.scene;
  out["mode"] = s.mode;
  out["status"] = s.status;
  out["localDir"] = s.localDir;
  out["audioPath"] = optional_text(s.audioPath);
  out["sampleRate"] = optional_number(s.sampleRate);
  out["channels"] = optional_number(s.channels);
  out["durationMs"] = optional_number(s.durationMs);
  out["sizeBytes"] = optional_number(s.sizeBytes);
  out["lastError"] = optional_text(s.lastError);
  out["cloudJobId"] = optional_text(s.cloudJobId);
  Json transcript = Json::array();
  for (const auto& segment : s.transcript) transcript.push_back(to_json(segment));
  out["transcript"] = std::move(transcript);
  out["summary"] = s.summary ? to_json(*s.summary) : Json(nullptr);
  out["createdAt"] = s.createdAt;
  out["updatedAt"] = s.updatedAt;
  return out;
}

Result<AiTranscriptSegment> read_transcript_segment(const Json& value) {
  // The name is used only in messages about a wrong type or too few elements; it has no part in
  // the matching.
  return read_record(value, kSegmentFields, "AiTranscriptSegment");
}

Result<AiActionItem> read_action_item(const Json& value) {
  return read_record(value, kActionItemFields, "AiActionItem");
}

Result<AiSummary> read_summary(const Json& value) { return read_record(value, kSummaryFields, "AiSummary"); }

Result<std::vector<AiTranscriptSegment>> read_transcript(const Json& value) {
  // The element reader handles each segment on its own, so object and array forms may be mixed in
  // one transcript.
  return json_read::read_list<AiTranscriptSegment>(value, read_transcript_segment);
}

// Null is accepted here and not by read_summary, where it is neither object nor array and ends as
// a type error.
Result<std::optional<AiSummary>> read_optional_summary(const Json& value) {
  if (value.is_null()) return std::optional<AiSummary>();
  auto read = read_summary(value);
  if (!read) return Err(std::move(read.error()));
  return std::optional<AiSummary>(std::move(*read));
}

// Checks the shape and types, not the meaning: an unknown status or scene is kept as text, and a
// segment may end before it starts.
Result<AiMinutesSession> read_session(const Json& value) {
  return read_record(value, kSessionFields, "AiMinutesSession");
}

namespace {

void write_texts(JsonWriter& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const auto& text : texts) w.string(text);
  w.end_array();
}

// Streams the same keys in the same order as the tree form of a summary, including the nested
// items, without building a tree first.
void write_summary(JsonWriter& w, const AiSummary& summary) {
  w.begin_object();
  w.key("title");
  w.string(summary.title);
  w.key("detectedScene");
  w.string(summary.detectedScene);
  w.key("summary");
  write_texts(w, summary.summary);
  w.key("decisions");
  write_texts(w, summary.decisions);
  w.key("risks");
  write_texts(w, summary.risks);
  w.key("actionItems");
  w.begin_array();
  for (const auto& item : summary.actionItems) {
    w.begin_object();
    w.key("task");
    w.string(item.task);
    w.key("owner");
    w.text_or_null(item.owner);
    w.key("due");
    w.text_or_null(item.due);
    w.key("confidence");
    // Takes the optional as it is, leaving the absent case to the writer.
    w.f32(item.confidence);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace

// Writes exactly one JSON value at the writer's current position. Each key must be followed by one
// value and each begin by its matching end, so a field added here needs both of its lines
// together.
void write_session(JsonWriter& w, const AiMinutesSession& s) {
  w.begin_object();
  w.key("id");
  w.string(s.id);
  w.key("title");
  w.string(s.title);
  w.key("source");
  w.string(s.source);
  w.key("scene");
  w.string(s.scene);
  w.key("mode");
  w.string(s.mode);
  w.key("status");
  w.string(s.status);
  w.key("localDir");
  w.string(s.localDir);
  w.key("audioPath");
  w.text_or_null(s.audioPath);
  w.key("sampleRate");
  w.number_or_null(s.sampleRate);
  w.key("channels");
  w.number_or_null(s.channels);
  w.key("durationMs");
  w.number_or_null(s.durationMs);
  w.key("sizeBytes");
  w.number_or_null(s.sizeBytes);
  w.key("lastError");
  w.text_or_null(s.lastError);
  w.key("cloudJobId");
  w.text_or_null(s.cloudJobId);
  w.key("transcript");
  w.begin_array();
  // Segments keep their stored order; nothing sorts them by time.
  for (const auto& segment : s.transcript) {
    w.begin_object();
    w.key("startMs");
    w.number(segment.startMs);
    w.key("endMs");
    w.number(segment.endMs);
    w.key("speakerId");
    w.string(segment.speakerId);
    w.key("speakerName");
    w.string(segment.speakerName);
    w.key("text");
    w.string(segment.text);
    w.key("confidence");
    w.f32(segment.confidence);
    w.end_object();
  }
  w.end_array();
  w.key("summary");
  // The key is already written at this point, so an absent summary still needs its null, or the
  // next key would follow a key without a value.
  if (s.summary) write_summary(w, *s.summary);
  else w.null();
  w.key("createdAt");
  w.string(s.createdAt);
  w.key("updatedAt");
  w.string(s.updatedAt);
  w.end_object();
}

// The writer fills the string it was given by reference, so the string is declared first and
// outlives it.
std::string session_file_text(const AiMinutesSession& session) {
  std::string out;
  JsonWriter w(out, JsonWriter::Form::Pretty);
  write_session(w, session);
  return out;
}

std::string session_compact_text(const AiMinutesSession& session) {
  std::string out;
  // Without a stated form the writer uses its default; the fields and their order are those of the
  // file form, since both go through write_session.
  JsonWriter w(out);
  write_session(w, session);
  return out;
}

}  // namespace dz::ai_minutes
