#pragma once
// The upload of one AI minutes session: admission through the process-wide
// set of sessions being uploaded, the session marked "uploading", the upload,
// and the failure or the job stored back into the session.
#include <string>

#include "cloud/cloud_job.hpp"
#include "cloud/cloud_timings.hpp"
#include "common/event_sink.hpp"
#include "common/result.hpp"

namespace dz::cloud {

// Runs on a worker of the blocking pool; the session leaves the set of
// uploads however it ends, a thrown failure included.
Result<AiCloudJob> ai_minutes_upload_session(EventSink* events, const std::string& api_base,
                                             const std::string& token, const std::string& session_id,
                                             const CloudTimings& timings = {});

}  // namespace dz::cloud
