#pragma once
// The session store: one folder per session under the per-user "ai-minutes"
// folder, holding "session.json" beside the session's audio. No index and no
// cache: every load reads the file, every save rewrites it whole (atomically).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ai_minutes_service/minutes_records.hpp"
#include "ai_minutes_service/session_text_reader.hpp"
#include "common/result.hpp"

namespace dz::ai_minutes {

inline constexpr std::string_view kSessionFileName = "session.json";
inline constexpr std::string_view kInvalidSessionIdText = "invalid AI minutes session id";

// The folder of all sessions: the per-user data folder's "ai-minutes". Only
// computes the path.
std::filesystem::path ai_minutes_root();
// Creates the root (private to the user where this program makes it).
Result<std::filesystem::path> ensure_ai_minutes_root();

// The folder name of an id: ASCII letters, digits, "-" and "_" kept, every
// other character (by code point) one "_".
std::string sanitize_session_id(std::string_view id);
// The root joined with the id's folder name; nothing is looked at on disk.
std::filesystem::path session_dir(std::string_view id);

// Ids that commands accept before they turn one into a folder: 1 to 64 of
// A-Z, a-z, 0-9, "_" and "-".
bool is_valid_session_id(std::string_view id);
// The same as a check: "invalid AI minutes session id".
Status check_session_id(std::string_view id);

// A session file is read whole; one larger than this (no record with its
// transcript and summary comes near it) fails with "read AI minutes session
// failed: file too large" before anything is read, and a listing skips it.
inline constexpr uint64_t kMaxSessionFileBytes = uint64_t{64} << 20;

Result<AiMinutesSession> read_session_file(const std::filesystem::path& path);
// The same, in room that the next call reuses (a listing reads every session
// file through one).
Result<AiMinutesSession> read_session_file(const std::filesystem::path& path, SessionReadRoom& room);
// The same for `path` taken from the folder open as `folder_fd` (a listing
// reads each "name/session.json" from the root it enumerates, without walking
// the root's own path again for every file).
Result<AiMinutesSession> read_session_file_at(int folder_fd, const char* path, SessionReadRoom& room);
// The two steps of that read: the file's text whole into `room.text` (the
// read's errors), and the session of a text read so (the record's errors).
Status read_session_file_text_at(int folder_fd, const char* path, SessionReadRoom& room);
Result<AiMinutesSession> session_from_file_text(std::string_view text, SessionReadRoom& room);
Result<AiMinutesSession> load_session(std::string_view id);
Status save_session(const AiMinutesSession& session);
// `claim`, when given, runs once the new folder exists and before its first
// record is stored (session_work_lock.hpp takes the session's lock there); its
// failure removes the folder again and fails the creation with its text.
Result<AiMinutesSession> create_session(std::string_view title, std::string_view source, std::string_view scene,
                                        std::string_view mode,
                                        const std::function<Status(const std::filesystem::path&)>& claim = {});

// The current time as decimal milliseconds since 1970 ("0" before 1970).
std::string now_millis_string();

// The title rule of a new session: trimmed of Unicode white space, cut to 80
// characters; empty gives "未命名纪要 " and `millis`.
std::string session_title(std::string_view given, std::string_view millis);

// The session's audio file when it counts as one: `audioPath` names a regular
// file directly inside `session_dir` of a valid id, reached without a link.
std::optional<std::filesystem::path> session_audio_file(const AiMinutesSession& session);

// The room a recording keeps for its session's last record: a file of
// kSessionRoomBytes beside "session.json", written at the start while the disk
// has space. When the disk fills up during the recording, the last record is
// written over that room, which needs no new space, and renamed into place, so
// it is still saved whole and the cause of the failed audio write with it.
inline constexpr std::string_view kSessionRoomFileName = ".session.json.room";
inline constexpr size_t kSessionRoomBytes = 16384;
// Both best effort: a recording without its room still records.
void reserve_session_room(std::string_view id);
void release_session_room(std::string_view id);
// The last save of a recording's session: into its room when it has one that
// holds the record (the room is used up), else as save_session, after which
// the room is released. A failed save keeps the room and answers
// save_session's text.
Status save_final_session(const AiMinutesSession& session);

// The one lock that writers of a session which may race each other take
// around their saves: an upload's saves, the listing's recovery while it
// re-reads, re-checks and saves, and a recording that ends by itself while it
// leaves ActiveCapture and stores its end. A BasicLockable for std::lock_guard.
class SessionWriteLock {
 public:
  void lock();
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

SessionWriteLock& session_write_lock();

}  // namespace dz::ai_minutes
