#pragma once
// Import of an audio file into a new session, deletion of a session (with its
// cloud job, best effort) and showing a session's folder.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai_minutes_service/ai_minutes_timings.hpp"
#include "ai_minutes_service/minutes_records.hpp"
#include "common/result.hpp"
#include "platform/process/launcher.hpp"

namespace dz::ai_minutes {

// Asks the cloud minutes service to delete one job. Given the API base and the
// token as the page passed them (the deleter trims them), the job id as
// stored, and the bound of the whole request. The failure text never holds
// the token.
using CloudJobDeleter = std::function<Status(const std::string& api_base, const std::string& token,
                                             const std::string& job_id, std::chrono::milliseconds timeout)>;

// A deletion of a session whose import runs (in another window too).
inline constexpr std::string_view kImportRunningText = "该会话正在导入，请稍后再删除";

// The ASCII letters and digits of the text, at most `count` of them.
std::string keep_ascii_alnum(std::string_view text, size_t count);
// Exactly three characters equal to "wav" ignoring ASCII case.
bool is_wav_extension(std::string_view text);
// The name of the copy's extension for a source path ("audio" when none is left).
std::string import_extension(const std::filesystem::path& source);

Result<AiMinutesSession> ai_minutes_import_audio(const std::string& path, const std::optional<std::string>& title,
                                                 const std::optional<std::string>& scene,
                                                 const std::optional<std::string>& mode);

// An empty `deleter` sends no cloud request.
Status ai_minutes_delete_session(const std::string& session_id, const std::optional<std::string>& api_base,
                                 const std::optional<std::string>& token, const CloudJobDeleter& deleter,
                                 const AiMinutesTimings& timings);

Status ai_minutes_reveal_session(const std::string& session_id, platform::Launcher& launcher);

}  // namespace dz::ai_minutes
