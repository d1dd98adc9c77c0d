#pragma once
// Which process works on a session: whoever imports, records or uploads it
// holds an exclusive lock (flock) on kSessionLockFileName in the session's
// folder, from before the work's first save until its last, in whatever
// process (a second window, a test host) it runs. The listing repairs a
// session left "draft", "recording" or "uploading" only while it holds that
// lock itself, taken without waiting around that one repair, so work that
// runs anywhere is never taken for work an earlier run cut off; a deletion
// holds it while it removes the folder. A process that is killed or crashes
// leaves its locks, so its cut-off work is repaired by the next listing.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "ai_minutes_service/ai_minutes_timings.hpp"
#include "ai_minutes_service/minutes_records.hpp"
#include "common/file_lock.hpp"
#include "common/result.hpp"

namespace dz::ai_minutes {

inline constexpr std::string_view kSessionLockFileName = ".session.lock";
// A session that another window works on (or repairs, a moment longer than
// the wait) cannot be taken up here.
inline constexpr std::string_view kSessionBusyText = "另一个窗口正在处理该会话，请稍后重试";
// How long work that takes up a session waits for its lock: longer than any
// one repair a listing makes under it.
inline constexpr std::chrono::milliseconds kSessionLockWait{AiMinutesTimings{}.session_lock_wait};

// The work lock of the session folder `folder`, taken without waiting (the
// lock file is made when missing, never through a link). Nothing while
// another holder keeps it.
std::optional<FileLock> try_hold_session(const std::filesystem::path& folder);
// The same, tried again until `wait` has passed.
std::optional<FileLock> hold_session_within(const std::filesystem::path& folder, std::chrono::milliseconds wait);
// Whether some holder keeps the work lock of `folder` now; nothing is made.
bool session_held(const std::filesystem::path& folder);

// create_session with the new session's work lock taken before its first
// record is stored, so no listing ever meets it unlocked.
Result<std::pair<AiMinutesSession, FileLock>> create_held_session(std::string_view title, std::string_view source,
                                                                  std::string_view scene, std::string_view mode);

}  // namespace dz::ai_minutes
