// The session file reader on arbitrary bytes: it answers a record or an error
// text, never crashes; a record it reads writes back to a text it reads again
// as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ai_minutes_service/minutes_records.hpp"
#include "common/json_read.hpp"
#include "common/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!dz::utf8::is_valid(text)) return 0;
  auto json = dz::json_read::parse_strict(text);
  if (!json) return 0;
  auto session = dz::ai_minutes::read_session(*json);
  if (!session) return 0;
  auto again = dz::json_read::parse_strict(dz::ai_minutes::session_file_text(*session));
  if (!again) std::abort();
  auto back = dz::ai_minutes::read_session(*again);
  if (!back || dz::ai_minutes::session_compact_text(*back) != dz::ai_minutes::session_compact_text(*session)) {
    std::abort();
  }
  return 0;
}
