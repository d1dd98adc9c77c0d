/*
 * Builds the JSON bodies and events of a cloud upload and reads the service's answers back into an
 * AiCloudJob. An answer goes from read_job_envelope to read_cloud_job, which hands each value to
 * read_job_field by its index in kJobKeys, so the object and array forms share one set of field
 * rules. The first failure ends the read and is passed up as it came.
 */
#include "cloud/cloud_job.hpp"

#include <fmt/format.h>

#include "common/json_read.hpp"

namespace dz::cloud {
namespace {

using json_read::invalid_length;
using json_read::invalid_type;

// An unset number is written as null, so its key stays in the body.
Json optional_number(const auto& value) { return value ? Json(*value) : Json(nullptr); }

// The order matters: it gives each field its position in the array form, and the indexes in
// read_job_field follow it.
constexpr std::string_view kJobKeys[] = {"id",     "title",    "status",   "source",  "scene",
                                         "mode",   "provider", "segments", "summary", "error"};
// The first six keys, id to mode, must be present; provider and the ones after it may be missing.
constexpr size_t kRequiredJobFields = 6;

// Indexes 0 to 6 select a string through the pointer table, 7 is the segments, 8 the summary, and
// what remains is the error text. A new key needs its place both here and in kJobKeys.
Status read_job_field(size_t index, const Json& value, AiCloudJob& job) {
  std::string* texts[] = {&job.id, &job.title, &job.status, &job.source, &job.scene, &job.mode, &job.provider};
  if (index < 7) {
    auto text = json_read::read_string(value);
    if (!text) return Err(std::move(text.error()));
    *texts[index] = std::move(*text);
    return {};
  }
  if (index == 7) {
    auto segments = ai_minutes::read_transcript(value);
    if (!segments) return Err(std::move(segments.error()));
    job.segments = std::move(*segments);
    return {};
  }
  if (index == 8) {
    auto summary = ai_minutes::read_optional_summary(value);
    if (!summary) return Err(std::move(summary.error()));
    job.summary = std::move(*summary);
    return {};
  }
  auto text = json_read::read_string(value);
  if (!text) return Err(std::move(text.error()));
  job.error = std::move(*text);
  return {};
}

}  // namespace

// Keys come out in the order they are set here, which the tests compare as exact text.
std::string creation_body(const CloudJobRequest& request) {
  Json audio = Json::object();
  audio["channels"] = optional_number(request.audio.channels);
  audio["durationMs"] = optional_number(request.audio.durationMs);
  audio["fileName"] = request.audio.fileName;
  audio["sampleRate"] = optional_number(request.audio.sampleRate);
  audio["sizeBytes"] = request.audio.sizeBytes;
  audio["totalChunks"] = request.audio.totalChunks;
  Json body = Json::object();
  body["audio"] = std::move(audio);
  body["clientSessionId"] = request.clientSessionId;
  body["mode"] = request.mode;
  body["scene"] = request.scene;
  body["source"] = request.source;
  body["title"] = request.title;
  return to_compact(body);
}

std::string completion_body(uint64_t total_bytes, uint32_t total_chunks) {
  Json body = Json::object();
  body["totalBytes"] = total_bytes;
  body["totalChunks"] = total_chunks;
  return to_compact(body);
}

// "." and ".." hold only characters that job_path_segment leaves alone, so encoding could not stop
// them from acting as dot segments in a URL path. That is why they are refused here.
bool is_usable_job_id(std::string_view id) { return !id.empty() && id != "." && id != ".."; }

// Works byte by byte, and the unsigned type keeps bytes above 0x7F at two hex digits. "/" becomes
// %2F, and a three-byte UTF-8 character becomes three escapes.
std::string job_path_segment(std::string_view id) {
  std::string out;
  for (unsigned char c : id) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Result<AiCloudJob> read_cloud_job(const Json& value) {
  AiCloudJob job;
  if (value.is_array()) {
    // Fields can only be left off at the end, so 6 to 10 elements are accepted.
    if (value.size() < kRequiredJobFields || value.size() > std::size(kJobKeys)) {
      return Err(invalid_length(value.size(), "struct AiCloudJob with 10 elements"));
    }
    for (size_t i = 0; i < value.size(); ++i) {
      if (auto read = read_job_field(i, value[i], job); !read) return Err(std::move(read.error()));
    }
  } else if (value.is_object()) {
    // Goes through the known keys and not those of the value: unknown keys are never looked at,
    // and the first error follows the order of kJobKeys.
    for (size_t i = 0; i < std::size(kJobKeys); ++i) {
      auto it = value.find(kJobKeys[i]);
      if (it == value.end()) {
        if (i < kRequiredJobFields) return Err(json_read::missing_field(kJobKeys[i]));
        // An absent optional key leaves the default that AiCloudJob starts with.
        continue;
      }
      if (auto read = read_job_field(i, *it, job); !read) return Err(std::move(read.error()));
    }
  } else {
    return Err(invalid_type(value, "struct AiCloudJob"));
  }
  // The id becomes one segment of the chunk and completion paths.
  if (!is_usable_job_id(job.id)) return Err(json_read::invalid_value(Json(job.id), "a job id"));
  return job;
}

Result<AiCloudJob> read_job_envelope(std::string_view body) {
  auto json = json_read::parse_strict(body);
  if (!json) return Err(std::move(json.error()));
  // The array form of the envelope holds just the job, which may itself be an object or an array.
  if (json->is_array()) {
    if (json->size() != 1) return Err(invalid_length(json->size(), "struct CloudJobEnvelope with 1 element"));
    return read_cloud_job((*json)[0]);
  }
  if (!json->is_object()) return Err(invalid_type(*json, "struct CloudJobEnvelope"));
  auto it = json->find("job");
  if (it == json->end()) return Err(json_read::missing_field("job"));
  return read_cloud_job(*it);
}

Json to_json(const AiCloudJob& job) {
  Json out = Json::object();
  out["id"] = job.id;
  out["title"] = job.title;
  out["status"] = job.status;
  out["source"] = job.source;
  out["scene"] = job.scene;
  out["mode"] = job.mode;
  out["provider"] = job.provider;
  Json segments = Json::array();
  for (const auto& segment : job.segments) segments.push_back(ai_minutes::to_json(segment));
  out["segments"] = std::move(segments);
  // A job without a summary still writes the key, as null, so the answer has the same ten keys for
  // each job.
  out["summary"] = job.summary ? ai_minutes::to_json(*job.summary) : Json(nullptr);
  out["error"] = job.error;
  return out;
}

std::string ai_minutes_upload_response(const AiCloudJob& job) { return to_compact(to_json(job)); }

void emit_upload_progress(EventSink* sink, const std::string& session_id, const UploadProgress& progress) {
  if (!sink) return;
  Json payload = Json::object();
  payload["sessionId"] = session_id;
  payload["stage"] = progress.stage;
  payload["uploadedBytes"] = progress.uploadedBytes;
  payload["totalBytes"] = progress.totalBytes;
  payload["chunkIndex"] = progress.chunkIndex;
  payload["totalChunks"] = progress.totalChunks;
  payload["percent"] = progress.percent;
  payload["message"] = progress.message;
  sink->emit(kUploadEvent, payload);
}

}  // namespace dz::cloud
