#pragma once
// Listing every stored session, newest change first, with the recovery of
// work an earlier run left unfinished (a session still "uploading" or
// "recording" although no upload or recording runs in any process, or an
// import still "draft" although it runs nowhere: it becomes "failed" with
// kImportInterruptedText, its hidden partial copy removed); and one session
// by id. What runs is told by each session's work lock
// (session_work_lock.hpp), which the repair holds around that one session.
#include <string>
#include <vector>

#include "ai_minutes_service/minutes_records.hpp"
#include "common/result.hpp"

namespace dz::ai_minutes {

inline constexpr std::string_view kUploadInterruptedText = "上传被中断（应用退出或网络异常），可重新上传";
inline constexpr std::string_view kRecordingFileMissingText = "录制中断，未找到录音文件";
inline constexpr std::string_view kRecordingFileDamagedText = "录制中断，录音文件已损坏";
inline constexpr std::string_view kRecordingRecoveredText = "录制曾被中断，已恢复可用的部分录音";

Result<std::vector<AiMinutesSession>> ai_minutes_list_sessions();
// The same listing as its answer's compact text (sessions_compact_text of
// it), written straight from the files where they are in the writer's form.
Result<std::string> ai_minutes_list_sessions_text();

Result<AiMinutesSession> ai_minutes_get_session(const std::string& session_id);

// A list of sessions in the compact form: "[" records joined by "," "]".
std::string sessions_compact_text(const std::vector<AiMinutesSession>& sessions);

}  // namespace dz::ai_minutes
