#include "cloud/upload_command.hpp"

#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "ai_minutes_service/session_store.hpp"
#include "ai_minutes_service/session_work_lock.hpp"
#include "ai_minutes_service/uploading_sessions.hpp"
#include "cloud/cloud_sites.hpp"
#include "cloud/upload_client.hpp"

namespace dz::cloud {
namespace {

using ai_minutes::AiMinutesSession;

struct UploadAdmission {
  const std::string& id;
  ~UploadAdmission() { ai_minutes::uploading_sessions().remove(id); }
};

// Nothing to hold for a session without its folder: the upload's load then
// says why it cannot go on.
Result<std::optional<FileLock>> hold_session_for_upload(const std::string& session_id) {
  const auto folder = ai_minutes::session_dir(session_id);
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::optional<FileLock>();
  // Waited for as long as a listing's repair holds it; held longer, another
  // window's work holds it, which the stored record names.
  if (auto held = ai_minutes::hold_session_within(folder, ai_minutes::kSessionLockWait)) return held;
  if (auto stored = ai_minutes::load_session(session_id); stored && stored->status == "uploading") {
    return Err("该会话已在上传中");
  }
  return Err(std::string(ai_minutes::kSessionBusyText));
}

Status save(const AiMinutesSession& session) {
  std::lock_guard lock(ai_minutes::session_write_lock());
  return ai_minutes::save_session(session);
}

Result<AiCloudJob> upload_body(EventSink* events, const std::string& api_base, const std::string& token,
                               const std::string& session_id, const CloudTimings& timings) {
  auto emit = [&](UploadProgress progress) { emit_upload_progress(events, session_id, progress); };

  // The token goes to no address but the two sites.
  if (auto allowed = check_service_base(trim_base(api_base), cloud_sites()); !allowed) {
    return Err(std::move(allowed.error()));
  }
  auto loaded = ai_minutes::load_session(session_id);
  if (!loaded) return Err(std::move(loaded.error()));
  AiMinutesSession session = std::move(*loaded);
  if (!session.audioPath) return Err("当前会话还没有可上传的音频");
  // Only a regular file directly in the session's folder counts as its audio.
  const auto audio = ai_minutes::session_audio_file(session);
  if (!audio) return Err("本地音频文件不存在");

  session.status = "uploading";
  session.lastError.reset();
  session.updatedAt = ai_minutes::now_millis_string();
  if (auto saved = save(session); !saved) return Err(std::move(saved.error()));
  emit({"preparing", 0, 0, 0, 0, 2, "正在准备音频"});

  auto job = upload_session_audio(events, api_base, token, session, *audio, timings);
  if (!job) {
    session.status = "failed";
    session.lastError = job.error();
    session.updatedAt = ai_minutes::now_millis_string();
    (void)save(session);
    emit({"failed", 0, 0, 0, 0, 0, job.error()});
    return Err(std::move(job.error()));
  }

  session.cloudJobId = job->id;
  session.status = job->status;
  session.transcript = job->segments;
  session.summary = job->summary;
  session.lastError.reset();
  session.updatedAt = ai_minutes::now_millis_string();
  auto saved = save(session);
  if (!saved) {
    // One more try after a short pause: a lost save loses the transcript,
    // the minutes and the job's id.
    std::this_thread::sleep_for(timings.last_save_retry);
    session.updatedAt = ai_minutes::now_millis_string();
    saved = save(session);
  }
  if (!saved) return Err(std::move(saved.error()));
  emit({"done", 0, 0, 0, 0, 100, "云端纪要已生成"});
  return std::move(*job);
}

}  // namespace

Result<AiCloudJob> ai_minutes_upload_session(EventSink* events, const std::string& api_base,
                                             const std::string& token, const std::string& session_id,
                                             const CloudTimings& timings) {
  if (auto valid = ai_minutes::check_session_id(session_id); !valid) return Err(std::move(valid.error()));
  if (auto admitted = ai_minutes::uploading_sessions().admit(session_id); !admitted) {
    return Err(std::move(admitted.error()));
  }
  UploadAdmission admission{session_id};
  // The session's work lock, held until the last save: a listing in another
  // window leaves the upload alone, and an upload of the session that
  // another window runs (which would make a second cloud job of the same
  // audio) is refused.
  auto working = hold_session_for_upload(session_id);
  if (!working) return Err(std::move(working.error()));
  return upload_body(events, api_base, token, session_id, timings);
}

}  // namespace dz::cloud
