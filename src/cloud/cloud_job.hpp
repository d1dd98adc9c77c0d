#pragma once
// The records of the cloud minutes protocol: the creation and completion
// bodies, the job envelope of both answers and the job itself, the progress
// event of an upload and the upload command's answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_minutes_service/minutes_records.hpp"
#include "common/event_sink.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace dz::cloud {

inline constexpr std::string_view kUploadEvent = "ai-minutes-upload";

struct CloudJobAudio {
  std::optional<uint16_t> channels;
  std::optional<uint64_t> durationMs;
  std::string fileName;
  std::optional<uint32_t> sampleRate;
  uint64_t sizeBytes = 0;
  uint32_t totalChunks = 0;
};

struct CloudJobRequest {
  CloudJobAudio audio;
  std::string clientSessionId;
  std::string mode;
  std::string scene;
  std::string source;
  std::string title;
};

struct AiCloudJob {
  std::string id;
  std::string title;
  std::string status;
  std::string source;
  std::string scene;
  std::string mode;
  std::string provider;
  std::vector<ai_minutes::AiTranscriptSegment> segments;
  std::optional<ai_minutes::AiSummary> summary;
  std::string error;
  bool operator==(const AiCloudJob&) const = default;
};

std::string creation_body(const CloudJobRequest& request);
std::string completion_body(uint64_t total_bytes, uint32_t total_chunks);

// The job read strictly (object or array form). An id that cannot stand as
// one path segment ("", "." or "..") makes the job unreadable.
Result<AiCloudJob> read_cloud_job(const Json& value);
// {"job": ...} (or a one-element array) from an answer body.
Result<AiCloudJob> read_job_envelope(std::string_view body);

Json to_json(const AiCloudJob& job);
// The command's answer: the compact JSON of the job.
std::string ai_minutes_upload_response(const AiCloudJob& job);

// The job id as one percent-encoded path segment (all but A-Z a-z 0-9 - . _ ~).
std::string job_path_segment(std::string_view id);
bool is_usable_job_id(std::string_view id);

struct UploadProgress {
  std::string stage;
  uint64_t uploadedBytes = 0;
  uint64_t totalBytes = 0;
  uint32_t chunkIndex = 0;
  uint32_t totalChunks = 0;
  uint8_t percent = 0;
  std::string message;
};

// Sends "ai-minutes-upload"; a missing sink sends nothing.
void emit_upload_progress(EventSink* sink, const std::string& session_id, const UploadProgress& progress);

}  // namespace dz::cloud
