#pragma once
// One upload of a session's audio as a cloud minutes job: prepare the file,
// create the job, send the file in 4 MiB chunks (each up to three attempts)
// and complete the job, whose answer is the result. Sends the progress events
// between "preparing" and "processing"; the command sends the rest.
#include <filesystem>
#include <string>

#include "ai_minutes_service/minutes_records.hpp"
#include "cloud/cloud_job.hpp"
#include "cloud/cloud_sites.hpp"
#include "cloud/cloud_timings.hpp"
#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "platform/http/http.hpp"

namespace dz::cloud {

// Number of chunks of a file of `size` bytes (size ≥ 1).
uint32_t chunk_count(uint64_t size);
// 5 + 80 × sent ÷ size, truncated, at most 85.
uint8_t chunk_percent(uint64_t sent, uint64_t size);

// The HTTP client's one-line description of a refused answer (any status
// outside 200-299): client or server error with the phrase it carried when
// that differs from the standard one, else "unexpected HTTP status".
std::string status_failure_text(int status, std::string_view received_reason, std::string_view url);

Result<AiCloudJob> upload_session_audio(EventSink* events, const std::string& api_base, const std::string& token,
                                        const ai_minutes::AiMinutesSession& session,
                                        const std::filesystem::path& audio_path, const CloudTimings& timings = {});

// The deletion of a job (10 s, a client of its own). Refuses bases other than
// the two sites and ids that cannot stand as a path segment; the answer's
// status is not looked at. The failure text never holds the token.
Status delete_cloud_job(const std::string& api_base, const std::string& token, const std::string& job_id,
                        std::chrono::milliseconds timeout);

}  // namespace dz::cloud
