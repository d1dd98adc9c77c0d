// The session file readers on arbitrary bytes: they answer a record or an
// error text, never crash; the reader straight from the text and the reader
// through a document give the same answer, and a text that is not UTF-8 is
// never read to its end; a record read writes back to a text that reads as
// the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ai_minutes_service/minutes_records.hpp"
#include "ai_minutes_service/session_text_reader.hpp"
#include "common/json_read.hpp"
#include "common/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto direct = dz::ai_minutes::parse_session_text(text);
  if (!dz::utf8::is_valid(text)) {
    // The parser ends the text at a NUL byte: only what it read is checked.
    if (direct && text.find('\0') == std::string_view::npos) std::abort();
    return 0;
  }
  auto json = dz::json_read::parse_strict(text);
  auto session = json ? dz::ai_minutes::read_session(*json) : dz::Result<dz::ai_minutes::AiMinutesSession>(
                                                                   dz::Err(std::move(json.error())));
  if (direct.has_value() != session.has_value()) std::abort();
  if (!session) {
    if (direct.error() != session.error()) std::abort();
    return 0;
  }
  if (!(*direct == *session)) std::abort();
  auto again = dz::json_read::parse_strict(dz::ai_minutes::session_file_text(*session));
  if (!again) std::abort();
  auto back = dz::ai_minutes::read_session(*again);
  if (!back || dz::ai_minutes::session_compact_text(*back) != dz::ai_minutes::session_compact_text(*session)) {
    std::abort();
  }
  return 0;
}
