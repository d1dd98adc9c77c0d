#pragma once
// The session record read straight from its JSON text, field by field as the
// parser meets them, without building a JSON document first: a listing reads
// every stored session, and building and then walking the documents was most
// of its cost. It accepts exactly what the strict parse followed by
// read_session accepts, and refuses the rest with the same texts: the parse's
// errors (syntax with its position, a repeated key at any depth) before the
// record's (types, lengths, missing fields, in the order the text gives them).
#include <string>
#include <string_view>
#include <vector>

#include "ai_minutes_service/minutes_records.hpp"
#include "common/result.hpp"

namespace dz::ai_minutes {

// Room that reading many session files in a row reuses: the text of a file,
// and the transcript being gathered, which moves into the record exactly
// sized when its list ends. A listing then allocates little more than what
// its records keep.
struct SessionReadRoom {
  std::string text;
  std::vector<AiTranscriptSegment> segments;
};

Result<AiMinutesSession> parse_session_text(std::string_view text);
Result<AiMinutesSession> parse_session_text(std::string_view text, SessionReadRoom& room);

}  // namespace dz::ai_minutes
