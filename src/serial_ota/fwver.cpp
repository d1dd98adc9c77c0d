/*
 * Turns console text into a ConsoleVersion, and a ConsoleVersion into a short label.
 * parse_fwver_line cuts one complete line out of the text, parse_fwver_pieces splits it at Unicode
 * white space and picks out the known keys, and console_label formats the result. Splitting and
 * labelling both step through text with next_scalar, which needs valid UTF-8 and an index on the
 * first byte of a character.
 */
#include "serial_ota/fwver.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace dz::serial_ota {
namespace {

// Decodes one scalar value of valid UTF-8 at i, advancing i.
char32_t next_scalar(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return text[i++];
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  // The mask keeps the value bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // further bytes. E3 80 80 goes 3, 0xC0, 0x3000.
  char32_t value = lead & (0x3F >> extra);
  ++i;
  for (int k = 0; k < extra && i < text.size(); ++k, ++i) value = (value << 6) | (byte(i) & 0x3F);
  return value;
}

// The White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The pieces of one version line (the text after "FWVER " up to the line feed).
std::optional<ConsoleVersion> parse_fwver_pieces(std::string_view line) {
  // Lossy decoding gives next_scalar the valid UTF-8 it relies on.
  const std::string text = utf8::decode_lossy(line);
  std::optional<std::string> name;
  ConsoleVersion version;
  const std::string_view view(text);
  size_t i = 0;
  while (i < view.size()) {
    size_t start = i;
    size_t at = i;
    if (is_unicode_space(next_scalar(view, at))) {
      i = at;
      continue;
    }
    size_t end = start;
    while (end < view.size()) {
      size_t after = end;
      if (is_unicode_space(next_scalar(view, after))) break;
      end = after;
    }
    const std::string_view piece = view.substr(start, end - start);
    // A repeated key overwrites the earlier value, and "name=" with nothing after it still counts
    // as a name.
    if (piece.starts_with("name=")) name = std::string(piece.substr(5));
    else if (piece.starts_with("board=")) version.board = std::string(piece.substr(6));
    else if (piece.starts_with("sn=")) version.sn = std::string(piece.substr(3));
    i = end;
  }
  if (!name) return std::nullopt;
  version.name = std::move(*name);
  return version;
}

}  // namespace

std::optional<ConsoleVersion> parse_fwver_line(std::string_view text) {
  const size_t start = text.find(kFwverMark);
  // Only the first mark is tried: if its line has no name, a later complete line is not looked at.
  if (start == std::string_view::npos) return std::nullopt;
  const size_t from = start + kFwverMark.size();
  const size_t feed = text.find('\n', from);
  if (feed == std::string_view::npos) return std::nullopt;
  return parse_fwver_pieces(text.substr(from, feed - from));
}

std::string console_label(const ConsoleVersion& version) {
  // "lrq52" is tested first, so it wins if a board name holds both strings.
  const char* kind = version.board.find("lrq52") != std::string::npos ? "RX"
                     : version.board.find("dvb") != std::string::npos ? "TX"
                                                                       : "设备";
  std::string last4;
  if (version.sn != "unknown") {
    const size_t count = utf8::scalar_count(version.sn);
    // Counting goes by characters, not bytes, so a multi-byte character is not cut. "ab12cd" has
    // six, skips two and gives "12CD"; four or fewer are kept whole.
    const std::string_view sn(version.sn);
    // Skip to the fourth character from the end.
    size_t skip = count > 4 ? count - 4 : 0, at = 0;
    for (size_t k = 0; k < skip; ++k) next_scalar(sn, at);
    last4 = ascii_upper(std::string(sn.substr(at)));
  }
  if (last4.empty()) return fmt::format("{} {}", kind, version.name);
  return fmt::format("{} {} #{}", kind, version.name, last4);
}

}  // namespace dz::serial_ota
