/*
 * Maps a name to plain ASCII in one left-to-right pass, copying permitted characters and replacing
 * the rest, so the result is never longer than the input.
 */
#include "downloads/file_names.hpp"

#include "common/utf8.hpp"

namespace dz::downloads {

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t at = 0;
  while (at < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[at]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
      ++at;
      continue;
    }
    // One '_' for the whole character, whatever its encoded length.
    size_t next = at + 1;
    while (next < name.size() && !utf8::is_char_boundary(name, next)) ++next;
    // Bytes that form no valid character are replaced one at a time, so malformed input still
    // moves forward.
    if (!utf8::is_valid(name.substr(at, next - at))) next = at + 1;
    out.push_back('_');
    at = next;
  }
  return out;
}

}  // namespace dz::downloads
