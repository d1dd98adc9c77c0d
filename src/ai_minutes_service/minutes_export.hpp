#pragma once
// Writing a session's minutes and transcript as Markdown or plain text.
#include <cstdint>
#include <string>
#include <string_view>

#include "ai_minutes_service/minutes_records.hpp"
#include "common/result.hpp"

namespace dz::ai_minutes {

std::string scene_label(const std::string& scene);
std::string source_label(const std::string& source);
// "MM:SS" with the minutes growing past 59.
std::string format_clock(uint64_t ms);

// Markdown when `format` is exactly "md" or "markdown", plain text otherwise.
std::string render_minutes(const AiMinutesSession& session, std::string_view format);

// Answers `target_path` once the document is in place. The document is written
// beside the target and renamed over it, so a failed export leaves an earlier
// file as it was.
Result<std::string> ai_minutes_export_session(const std::string& session_id, const std::string& format,
                                              const std::string& target_path);

}  // namespace dz::ai_minutes
