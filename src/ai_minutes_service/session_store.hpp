#pragma once
// The session store: one folder per session under the per-user "ai-minutes"
// folder, holding "session.json" beside the session's audio. No index and no
// cache: every load reads the file, every save rewrites it whole (atomically).
#include <filesystem>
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

Result<AiMinutesSession> read_session_file(const std::filesystem::path& path);
// The same, in room that the next call reuses (a listing reads every session
// file through one).
Result<AiMinutesSession> read_session_file(const std::filesystem::path& path, SessionReadRoom& room);
// The same for `path` taken from the folder open as `folder_fd` (a listing
// reads each "name/session.json" from the root it enumerates, without walking
// the root's own path again for every file).
Result<AiMinutesSession> read_session_file_at(int folder_fd, const char* path, SessionReadRoom& room);
Result<AiMinutesSession> load_session(std::string_view id);
Status save_session(const AiMinutesSession& session);
Result<AiMinutesSession> create_session(std::string_view title, std::string_view source, std::string_view scene,
                                        std::string_view mode);

// The current time as decimal milliseconds since 1970 ("0" before 1970).
std::string now_millis_string();

// The title rule of a new session: trimmed of Unicode white space, cut to 80
// characters; empty gives "未命名纪要 " and `millis`.
std::string session_title(std::string_view given, std::string_view millis);

// The session's audio file when it counts as one: `audioPath` names a regular
// file directly inside `session_dir` of a valid id, reached without a link.
std::optional<std::filesystem::path> session_audio_file(const AiMinutesSession& session);

// The one lock that writers of a session which may race each other take
// around their saves: an upload's saves, and the listing's recovery while it
// re-reads, re-checks and saves.
std::mutex& session_write_lock();

}  // namespace dz::ai_minutes
