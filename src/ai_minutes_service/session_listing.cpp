#include "ai_minutes_service/session_listing.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>

#include "ai_minutes_service/import_guard.hpp"
#include "ai_minutes_service/recording.hpp"
#include "ai_minutes_service/session_file_compactor.hpp"
#include "ai_minutes_service/session_store.hpp"
#include "ai_minutes_service/session_work_lock.hpp"
#include "ai_minutes_service/uploading_sessions.hpp"
#include "ai_minutes_service/wav_file.hpp"
#include "common/large_text.hpp"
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
// that end with its usable audio, not the note of an interrupted one. The
// header is mended only when `mend` (the record was read from its own folder).
void recover_recording(AiMinutesSession& session, const std::optional<UnsavedRecordingEnd>& end, bool mend) {
  if (auto audio = session_audio_file(session)) {
    if (mend) repair_wav_header(*audio);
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
// power loss ended it (or its copy failed). Its hidden partial copy goes
// (when `mend`), and the session says so.
bool is_cut_off_import(std::string_view status, std::string_view source) {
  return status == "draft" && source == "fileImport";
}

void mark_import_interrupted(AiMinutesSession& session, bool mend) {
  if (mend) remove_import_partials(session_dir(session.id));
  session.status = "failed";
  session.lastError = std::string(kImportInterruptedText);
  session.updatedAt = now_millis_string();
}

// Work a record says runs, which an earlier run may have cut off.
bool names_running_work(std::string_view status, std::string_view source) {
  return status == "uploading" || status == "recording" || is_cut_off_import(status, source);
}
bool names_running_work(const AiMinutesSession& session) { return names_running_work(session.status, session.source); }

// The work runs in this process now.
bool running_here(const AiMinutesSession& session) {
  if (session.status == "uploading") return is_session_uploading(session.id);
  if (session.status == "recording") return is_recording_session(session.id);
  return false;
}

// The repair of the record; `mend` lets it mend the session's own files too.
void repair(AiMinutesSession& session, bool mend) {
  if (session.status == "uploading") mark_upload_interrupted(session);
  else if (session.status == "recording") recover_recording(session, unsaved_recording_end(session.id), mend);
  else mark_import_interrupted(session, mend);
}

// The recovery of one record read from `folder` (its name `name`). Only
// records whose id is a valid session id are ever repaired, and one is saved
// (its files mended) only when it was read from the folder its id names: a
// copy of a session folder, or one renamed by hand, is repaired in the answer
// alone, so that it never overwrites the session it was copied from nor
// writes through a link of that name. Work that runs in any process holds
// the session's work lock; the repair takes it, without waiting, around this
// one session, and under it and the session-write lock reads the file again
// and checks again, so an upload that saved its result meanwhile is never
// overwritten by a stale copy.
AiMinutesSession recover(AiMinutesSession session, std::string_view name, const fs::path& folder) {
  if (!names_running_work(session) || !is_valid_session_id(session.id) || running_here(session)) return session;
  if (name != session.id) {
    if (!session_held(session_dir(session.id))) repair(session, false);
    return session;
  }
  const auto held = try_hold_session(folder);
  if (!held) return session;  // the work runs in another window, or a listing there repairs it

  std::lock_guard lock(session_write_lock());
  auto again = read_session_file(folder / kSessionFileName);
  if (!again) return session;
  session = std::move(*again);
  if (session.id != name || !names_running_work(session) || running_here(session)) return session;
  const bool recording = session.status == "recording";
  repair(session, true);
  // A failed save is retried by the next listing.
  if (!recording) (void)save_session(session);
  else if (save_final_session(session)) forget_unsaved_recording_end(session.id);
  return session;
}

bool is_real_folder(int root_fd, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat info;
  return ::fstatat(root_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// Calls `visit(name, room)` for every session folder of the root (`root_fd`
// open on it), with the text of its "session.json" in `room.text`; a folder
// whose file cannot be read is skipped.
template <class Visit>
Status each_session_file(DIR* dir, SessionReadRoom& room, Visit&& visit) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return Err(os_error_text(errno));
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!is_real_folder(::dirfd(dir), *entry)) continue;
    // A folder without "session.json" is skipped like one whose file cannot
    // be read: the read fails for both, so the file is not looked up first.
    const std::string file = fmt::format("{}/{}", name, kSessionFileName);
    if (!read_session_file_text_at(::dirfd(dir), file.c_str(), room)) continue;
    visit(name, room);
  }
}

// The desktop host makes the script for the page in the answer's own room:
// its call id, load and the words around the answer fit in this much.
constexpr size_t kReplyScriptRoom = 256;

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

Result<DirHandle> open_root(fs::path& root_path) {
  auto root = ensure_ai_minutes_root();
  if (!root) return Err("create AI minutes dir failed: " + root.error());
  root_path = std::move(*root);
  DirHandle dir(::opendir(root_path.c_str()), ::closedir);
  if (!dir) return Err("read AI minutes dir failed: " + os_error_text(errno));
  return dir;
}

// Newest change first; sessions changed at the same time in the folder's order.
template <class T, class Key>
void sort_newest_first(std::vector<T>& items, Key&& updated_at) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return updated_at(a) > updated_at(b); });
}

}  // namespace

Result<std::vector<AiMinutesSession>> ai_minutes_list_sessions() {
  fs::path root;
  auto dir = open_root(root);
  if (!dir) return Err(std::move(dir.error()));
  std::vector<AiMinutesSession> sessions;
  SessionReadRoom room;  // every session file is read in this one
  auto listed = each_session_file(dir->get(), room, [&](std::string_view name, SessionReadRoom& read) {
    auto session = session_from_file_text(read.text, read);
    if (session) sessions.push_back(recover(std::move(*session), name, root / name));
  });
  if (!listed) return Err(std::move(listed.error()));
  sort_newest_first(sessions, [](const AiMinutesSession& s) -> const std::string& { return s.updatedAt; });
  return sessions;
}

Result<std::string> ai_minutes_list_sessions_text() {
  fs::path root;
  auto dir = open_root(root);
  if (!dir) return Err(std::move(dir.error()));
  // First the files' names, sizes and the time each names at its end, so
  // that each session can then be copied once, in its place, into the one
  // answer: the answer runs to tens of megabytes, and every further copy
  // of it costs as much again in fresh memory as in copying.
  struct Entry {
    std::string name;
    std::optional<std::string> guess;  // "updatedAt" as the end of the file names it
    size_t order = 0;                  // in the folder
    std::string updatedAt;             // as listed
    size_t begin = 0, end = 0;         // in the answer
  };
  std::vector<Entry> entries;
  SessionReadRoom room;
  size_t room_needed = 2 + kReplyScriptRoom;
  auto read = each_session_file(dir->get(), room, [&](std::string_view name, SessionReadRoom& file) {
    Entry& entry = entries.emplace_back();
    entry.name = name;
    entry.order = entries.size() - 1;
    if (auto guess = updated_at_at_end(file.text)) entry.guess.emplace(*guess);
    room_needed += file.text.size() + 1;
  });
  if (!read) return Err(std::move(read.error()));
  const auto newest_first = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a.value_or("") > b.value_or("");
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const Entry& a, const Entry& b) { return newest_first(a.guess, b.guess); });

  // Each session's compact text, copied straight from its file where the
  // file is in the writer's form and names no work to recover, else written
  // from its record (read, and recovered, as ai_minutes_list_sessions does).
  std::string out = large_text(room_needed);
  out += '[';
  bool guessed_right = true;
  SessionFacts facts;
  for (Entry& entry : entries) {
    const std::string file = fmt::format("{}/{}", entry.name, kSessionFileName);
    if (!read_session_file_text_at(::dirfd(dir->get()), file.c_str(), room)) continue;
    const size_t before = out.size();
    if (out.size() > 1) out += ',';
    entry.begin = out.size();
    if (out.capacity() - out.size() < room.text.size()) out.reserve(out.size() + room.text.size() + kReplyScriptRoom);
    if (append_compact_session_file(room.text, out, facts) && !names_running_work(facts.status, facts.source)) {
      entry.updatedAt = std::move(facts.updatedAt);
    } else {
      out.resize(entry.begin);
      auto session = session_from_file_text(room.text, room);
      if (!session) {
        out.resize(before);
        continue;
      }
      AiMinutesSession recovered = recover(std::move(*session), entry.name, root / entry.name);
      JsonWriter writer(out);
      write_session(writer, recovered);
      entry.updatedAt = std::move(recovered.updatedAt);
    }
    entry.end = out.size();
    if (entry.updatedAt != entry.guess.value_or("")) guessed_right = false;
  }
  out += ']';
  if (guessed_right) return out;

  // A file that changed between the two readings, was not in the writer's
  // form, or was repaired: the listing's order is made again from the times
  // as listed, and the answer copied once more in that order.
  std::erase_if(entries, [](const Entry& e) { return e.end == 0; });  // not read the second time
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.updatedAt != b.updatedAt ? a.updatedAt > b.updatedAt : a.order < b.order;
  });
  std::string ordered = large_text(out.size() + kReplyScriptRoom);
  ordered += '[';
  for (const Entry& entry : entries) {
    if (ordered.size() > 1) ordered += ',';
    ordered.append(out, entry.begin, entry.end - entry.begin);
  }
  ordered += ']';
  return ordered;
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
