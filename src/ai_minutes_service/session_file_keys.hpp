#pragma once
// The keys of each record of a session file, in the order the program's
// writer emits them: both fast readers of the program's own files look for
// them in this order.
#include <string_view>

namespace dz::ai_minutes {

inline constexpr std::string_view kSegmentFileKeys[] = {"startMs", "endMs", "speakerId", "speakerName", "text",
                                                        "confidence"};
inline constexpr std::string_view kActionItemFileKeys[] = {"task", "owner", "due", "confidence"};
inline constexpr std::string_view kSummaryFileKeys[] = {"title",     "detectedScene", "summary",
                                                        "decisions", "risks",         "actionItems"};
inline constexpr std::string_view kSessionFileKeys[] = {
    "id",         "title",      "source",    "scene",      "mode",       "status",
    "localDir",   "audioPath",  "sampleRate", "channels",  "durationMs", "sizeBytes",
    "lastError",  "cloudJobId", "transcript", "summary",   "createdAt",  "updatedAt"};

}  // namespace dz::ai_minutes
