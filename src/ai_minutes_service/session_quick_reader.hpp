#pragma once
// The session record read from its text in one pass of a pull reader, for
// the files the program writes itself: the record's keys in any order, each
// once, its strings, integers and numbers in their plain forms. It answers
// nothing for every text outside that (unknown keys, the array form, escapes
// of surrogates, negative numbers, any fault): the strict reader then reads
// that text and gives its own answer. What it does read, the strict reader
// reads to the same record, so which of the two read a file never shows.
#include <optional>
#include <string_view>
#include <vector>

#include "ai_minutes_service/minutes_records.hpp"

namespace dz::ai_minutes {

// `room` holds the segments of the file before, whose strings keep their room.
std::optional<AiMinutesSession> read_session_quick(std::string_view text, std::vector<AiTranscriptSegment>& room);

}  // namespace dz::ai_minutes
