/*
 * Takes HID interface paths apart as plain text, without asking the system about them. Searches
 * that ignore case run on an upper-cased copy, while results are cut from the original; the copy
 * has the same length, so positions found in one hold in the other.
 */
#include "hid_transport/hid_paths.hpp"

#include <limits>
#include <vector>

namespace dz::hid_transport {
namespace {

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Empty segments are kept, so "a#" gives "a" and "". The views point into `path` and must not
// outlive its text.
std::vector<std::string_view> split_hash(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  for (;;) {
    size_t hash = path.find('#', start);
    if (hash == std::string_view::npos) {
      segments.push_back(path.substr(start));
      return segments;
    }
    segments.push_back(path.substr(start, hash - start));
    start = hash + 1;
  }
}

}  // namespace

std::optional<uint32_t> hid_collection_index(std::string_view path) {
  std::string upper = ascii_upper(path);
  size_t col = upper.find("COL");
  if (col == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(upper).substr(col + 3);
  // Digits must come before the next "COL": "COL0COL12" leaves just "0" and gives none, while
  // "COL03#7" reads 0 and 3.
  rest = rest.substr(0, rest.find("COL"));
  if (rest.size() < 2) return std::nullopt;
  int high = hex_value(rest[0]);
  int low = hex_value(rest[1]);
  if (high >= 0 && low >= 0) return static_cast<uint32_t>(high * 16 + low);
  // '+' is no hexadecimal digit, so "+5" fails the check above and gives 5 here.
  if (rest[0] == '+' && low >= 0) return static_cast<uint32_t>(low);
  return std::nullopt;
}

uint32_t collection_sort_key(std::string_view path) {
  return hid_collection_index(path).value_or(std::numeric_limits<uint32_t>::max());
}

std::string physical_id_from_path(std::string_view path) {
  auto segments = split_hash(path);
  if (segments.size() < 3) return std::string(path);

  std::string first(segments[1]);
  std::string upper = ascii_upper(first);
  size_t d = upper.rfind("&COL");
  // The length test comes first so that "&COL3" at the end, one character short, is kept without
  // reading past it.
  if (d != std::string::npos && first.size() >= d + 6 && hex_value(first[d + 4]) >= 0 &&
      hex_value(first[d + 5]) >= 0) {
    first.erase(d, 6);
  }

  std::string_view second = segments[2];
  size_t amp = second.rfind('&');
  // Exactly four hexadecimal digits are dropped: "7&2b3c4d5e&0&0002" becomes "7&2b3c4d5e&0", while
  // a tail of "12345" or "00zz" stays.
  if (amp != std::string_view::npos && second.size() - amp - 1 == 4) {
    bool all_hex = true;
    for (char c : second.substr(amp + 1)) all_hex = all_hex && hex_value(c) >= 0;
    if (all_hex) second = second.substr(0, amp);
  }
  return first + "#" + std::string(second);
}

std::string short_hid_path(std::string_view path) {
  size_t first = path.find('#');
  if (first == std::string_view::npos) return std::string(path);
  std::string_view rest = path.substr(first + 1);
  // Without a second '#' the search finds nothing and substr keeps the whole rest, so "a#b" gives
  // "b".
  return std::string(rest.substr(0, rest.find('#')));
}

}  // namespace dz::hid_transport
