#pragma once
// The records of an AI minutes session: the session itself and the transcript
// and minutes it carries. Each has one JSON writer (every key, in order, null
// for an absent value) and one strict reader, which also takes the array form
// (the fields' values in key order).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/json_writer.hpp"
#include "common/result.hpp"

namespace dz::ai_minutes {

struct AiTranscriptSegment {
  uint64_t startMs = 0;
  uint64_t endMs = 0;
  std::string speakerId;
  std::string speakerName;
  std::string text;
  std::optional<float> confidence;
  bool operator==(const AiTranscriptSegment&) const = default;
};

struct AiActionItem {
  std::string task;
  std::optional<std::string> owner;
  std::optional<std::string> due;
  std::optional<float> confidence;
  bool operator==(const AiActionItem&) const = default;
};

struct AiSummary {
  std::string title;
  std::string detectedScene;
  std::vector<std::string> summary;
  std::vector<std::string> decisions;
  std::vector<std::string> risks;
  std::vector<AiActionItem> actionItems;
  bool operator==(const AiSummary&) const = default;
};

struct AiMinutesSession {
  std::string id;
  std::string title;
  std::string source;
  std::string scene;
  std::string mode;
  std::string status;
  std::string localDir;
  std::optional<std::string> audioPath;
  std::optional<uint32_t> sampleRate;
  std::optional<uint16_t> channels;
  std::optional<uint64_t> durationMs;
  std::optional<uint64_t> sizeBytes;
  std::optional<std::string> lastError;
  std::optional<std::string> cloudJobId;
  std::vector<AiTranscriptSegment> transcript;
  std::optional<AiSummary> summary;
  std::string createdAt;
  std::string updatedAt;
  bool operator==(const AiMinutesSession&) const = default;
};

// A 32-bit float as JSON: null when absent or not finite, else the shortest
// decimal that reads back as the same value (a whole value keeps ".0").
Json f32_json(std::optional<float> value);

// Any JSON number as the nearest 32-bit float (an infinity beyond its range).
Result<std::optional<float>> read_optional_f32(const Json& value);

Json to_json(const AiTranscriptSegment& segment);
Json to_json(const AiActionItem& item);
Json to_json(const AiSummary& summary);
Json to_json(const AiMinutesSession& session);

Result<AiTranscriptSegment> read_transcript_segment(const Json& value);
Result<AiActionItem> read_action_item(const Json& value);
Result<AiSummary> read_summary(const Json& value);
Result<std::vector<AiTranscriptSegment>> read_transcript(const Json& value);
// An optional summary: null is none.
Result<std::optional<AiSummary>> read_optional_summary(const Json& value);
Result<AiMinutesSession> read_session(const Json& value);

// Writes the record in the writer's form, as to_json of it would be written.
void write_session(JsonWriter& writer, const AiMinutesSession& session);
// The file form of "session.json": indented by two spaces, no final line break.
std::string session_file_text(const AiMinutesSession& session);
// The compact form the commands answer.
std::string session_compact_text(const AiMinutesSession& session);

}  // namespace dz::ai_minutes
