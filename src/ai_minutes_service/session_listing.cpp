#include "ai_minutes_service/session_listing.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>

#include "ai_minutes_service/capture_commands.hpp"
#include "ai_minutes_service/import_guard.hpp"
#include "ai_minutes_service/session_store.hpp"
#include "ai_minutes_service/uploading_sessions.hpp"
#include "ai_minutes_service/wav_file.hpp"
#include "common/os_error.hpp"

namespace dz::ai_minutes {
namespace fs = std::filesystem;
namespace {

void mark_upload_interrupted(AiMinutesSession& session) {
  session.status = "failed";
  session.lastError = std::string(kUploadInterruptedText);
  session.updatedAt = now_millis_string();
}

// A recording this run ended but could not store (`end`) keeps the cause of
// that end with its usable audio, not the note of an interrupted one.
void recover_recording(AiMinutesSession& session, const std::optional<UnsavedRecordingEnd>& end) {
  if (auto audio = session_audio_file(session)) {
    repair_wav_header(*audio);
    if (auto duration = wav_duration_ms(*audio)) {
      session.status = "recorded";
      session.durationMs = *duration;
      struct stat info;
      if (::stat(audio->c_str(), &info) == 0) session.sizeBytes = static_cast<uint64_t>(info.st_size);
      else session.sizeBytes.reset();
      if (end) session.lastError = end->note;
      else session.lastError = std::string(kRecordingRecoveredText);
    } else {
      session.status = "failed";
      session.lastError = std::string(kRecordingFileDamagedText);
    }
  } else {
    session.status = "failed";
    session.lastError = std::string(kRecordingFileMissingText);
  }
  session.updatedAt = now_millis_string();
}

// An import that never got to its last save: a close, a kill, a crash or a
// power loss ended it (or its copy failed). Its hidden partial copy goes, and
// the session says so.
bool is_cut_off_import(const AiMinutesSession& session) {
  return session.status == "draft" && session.source == "fileImport";
}

void mark_import_interrupted(AiMinutesSession& session) {
  remove_import_partials(session_dir(session.id));
  session.status = "failed";
  session.lastError = std::string(kImportInterruptedText);
  session.updatedAt = now_millis_string();
}

// What one listing holds while it repairs: the lock that says no import runs,
// asked for once, the first time a cut-off import is met, and kept to the end.
struct ListingLocks {
  bool asked = false;
  std::optional<FileLock> no_import_running;
  bool imports_idle() {
    if (!asked) no_import_running = try_hold_no_import_running();
    asked = true;
    return no_import_running.has_value();
  }
};

// The recovery of one record read from `file`. Only records whose id is a
// valid session id are ever rewritten. Under the session-write lock the file
// is read again and its status and the guards checked again, so an upload that
// saved its result meanwhile is never overwritten by a stale copy.
AiMinutesSession recover(AiMinutesSession session, const fs::path& file, ListingLocks& locks) {
  const bool uploading = session.status == "uploading";
  const bool recording = session.status == "recording";
  const bool importing = is_cut_off_import(session);
  if ((!uploading && !recording && !importing) || !is_valid_session_id(session.id)) return session;
  if (uploading && is_session_uploading(session.id)) return session;
  if (recording && is_recording_session(session.id)) return session;
  // While any import runs, no draft import is taken for a cut-off one.
  if (importing && !locks.imports_idle()) return session;

  std::lock_guard lock(session_write_lock());
  auto again = read_session_file(file);
  if (!again) return session;
  session = std::move(*again);
  if (!is_valid_session_id(session.id)) return session;
  // A failed save is retried by the next listing.
  if (session.status == "uploading" && !is_session_uploading(session.id)) {
    mark_upload_interrupted(session);
    (void)save_session(session);
  } else if (session.status == "recording" && !is_recording_session(session.id)) {
    recover_recording(session, unsaved_recording_end(session.id));
    if (save_final_session(session)) forget_unsaved_recording_end(session.id);
  } else if (importing && is_cut_off_import(session)) {
    mark_import_interrupted(session);
    (void)save_session(session);
  }
  return session;
}

bool is_real_folder(int root_fd, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat info;
  return ::fstatat(root_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Result<std::vector<AiMinutesSession>> ai_minutes_list_sessions() {
  auto root = ensure_ai_minutes_root();
  if (!root) return Err("create AI minutes dir failed: " + root.error());
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root->c_str()), ::closedir);
  if (!dir) return Err("read AI minutes dir failed: " + os_error_text(errno));
  std::vector<AiMinutesSession> sessions;
  SessionReadRoom room;  // every session file is read in this one
  ListingLocks locks;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return Err(os_error_text(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!is_real_folder(::dirfd(dir.get()), *entry)) continue;
    // A folder without "session.json" is skipped like one whose file cannot
    // be read: the read fails for both, so the file is not looked up first.
    const std::string file = fmt::format("{}/{}", name, kSessionFileName);
    auto read = read_session_file_at(::dirfd(dir.get()), file.c_str(), room);
    if (!read) continue;
    sessions.push_back(recover(std::move(*read), *root / file, locks));
  }
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const AiMinutesSession& a, const AiMinutesSession& b) { return a.updatedAt > b.updatedAt; });
  return sessions;
}

Result<AiMinutesSession> ai_minutes_get_session(const std::string& session_id) {
  if (auto valid = check_session_id(session_id); !valid) return Err(std::move(valid.error()));
  return load_session(session_id);
}

std::string sessions_compact_text(const std::vector<AiMinutesSession>& sessions) {
  // Room for the whole answer at once, and a little over for the script the
  // desktop host makes of it in the same room: a history's answer runs to
  // tens of megabytes, which growing step by step would copy again and again.
  size_t room = 2;
  for (const auto& s : sessions) {
    room += 640 + s.title.size() + s.localDir.size() + (s.audioPath ? s.audioPath->size() : 0) +
            (s.lastError ? s.lastError->size() : 0);
    for (const auto& segment : s.transcript) {
      room += 128 + segment.speakerId.size() + segment.speakerName.size() + segment.text.size();
    }
  }
  std::string out;
  out.reserve(room);
  JsonWriter w(out);
  w.begin_array();
  for (const auto& session : sessions) write_session(w, session);
  w.end_array();
  return out;
}

}  // namespace dz::ai_minutes
