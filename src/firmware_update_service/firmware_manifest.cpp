// The firmware manifest and its offers: reading, writing, ordering.
#include <algorithm>
#include <charconv>

#include "common/json_read.hpp"
#include "firmware_update_service/firmware_update_service.hpp"

namespace dz::firmware_update {
namespace {

// Passes on the error for a missing key and the one for a value that is not a string, so the
// caller can report either unchanged.
Result<std::string> required_text(const Json& object, std::string_view key) {
  auto member = json_read::required_member(object, key);
  if (!member) return Err(std::move(member.error()));
  return json_read::read_string(**member);
}

// Separates three outcomes: an absent member is a success holding an empty optional, a readable
// one is a success holding the value, and an unreadable one is an error.
template <class T, class Reader>
Result<std::optional<T>> optional_value(const Json& object, std::string_view key, Reader reader) {
  const Json* member = json_read::optional_member(object, key);
  if (!member) return std::optional<T>();
  auto value = reader(*member);
  if (!value) return Err(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

// Reads one dot-separated piece and turns whatever is not a plain uint32_t into 0: an empty piece,
// a second sign, trailing text as in "2-beta", or an overflow such as 4294967296. One leading '+'
// is allowed, so "+3" is 3.
uint32_t version_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty() || piece.front() == '+' || piece.front() == '-') return 0;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // from_chars stops at the first non-digit and still reports success, so the end pointer must be
  // checked too.
  return ec == std::errc() && end == piece.data() + piece.size() ? value : 0;
}

// Drops all leading 'v' and 'V' characters, then splits at the dots. The result has at least one
// piece: "" gives {0}, and "1..2" gives {1, 0, 2}.
std::vector<uint32_t> version_pieces(std::string_view text) {
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::vector<uint32_t> pieces;
  for (;;) {
    const size_t dot = text.find('.');
    pieces.push_back(version_piece(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return pieces;
}

// Maps A to Z alone and ignores the locale, so other bytes, UTF-8 sequences included, compare
// exactly.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

Json optional_json(const auto& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// Stops at the first member that fails, so the reading order below decides which error is reported
// when several members are bad.
Result<FirmwarePackageEntry> read_firmware_package_entry(const Json& value) {
  if (!value.is_object()) return Err(json_read::invalid_type(value, "struct FirmwarePackageEntry"));
  FirmwarePackageEntry entry;
  // Pairs each key with the field it fills. All four are required, though an empty string is
  // accepted.
  for (auto [key, field] : {std::pair{"target", &entry.target}, std::pair{"version", &entry.version},
                            std::pair{"url", &entry.url}, std::pair{"sha256", &entry.sha256}}) {
    auto text = required_text(value, key);
    if (!text) return Err(std::move(text.error()));
    *field = std::move(*text);
  }
  auto size = optional_value<uint64_t>(value, "size", [](const Json& v) { return json_read::read_int<uint64_t>(v); });
  if (!size) return Err(std::move(size.error()));
  entry.size = *size;
  auto read_text = [](const Json& v) { return json_read::read_string(v); };
  auto notes = optional_value<std::string>(value, "release_notes", read_text);
  if (!notes) return Err(std::move(notes.error()));
  entry.release_notes = std::move(*notes);
  auto range = optional_value<std::string>(value, "hardware_range", read_text);
  if (!range) return Err(std::move(range.error()));
  entry.hardware_range = std::move(*range);
  auto mandatory = optional_value<bool>(value, "mandatory", [](const Json& v) { return json_read::read_bool(v); });
  if (!mandatory) return Err(std::move(mandatory.error()));
  entry.mandatory = *mandatory;
  return entry;
}

// Writing absent values as null is compatible with the reader, which takes null as absent, so an
// entry survives being written and read again.
Json to_json(const FirmwarePackageEntry& entry) {
  Json out = Json::object();
  out["target"] = entry.target;
  out["version"] = entry.version;
  out["url"] = entry.url;
  out["sha256"] = entry.sha256;
  out["size"] = optional_json(entry.size);
  out["release_notes"] = optional_json(entry.release_notes);
  out["hardware_range"] = optional_json(entry.hardware_range);
  out["mandatory"] = optional_json(entry.mandatory);
  return out;
}

// Accepts either document shape and needs strict JSON first; a syntax error is returned as it is.
// An empty list is a success with no offers.
Result<std::vector<FirmwarePackageEntry>> read_firmware_manifest(std::string_view body) {
  auto json = json_read::parse_strict(body);
  if (!json) return Err(std::move(json.error()));
  auto read_list = [](const Json& list) {
    return json_read::read_list<FirmwarePackageEntry>(list, read_firmware_package_entry);
  };
  if (json->is_object()) {
    if (auto it = json->find("packages"); it != json->end()) {
      // The error of the bad entry is dropped here, so a wrong shape and a wrong entry both end in
      // the general message below.
      if (auto wrapped = read_list(*it)) return wrapped;
    }
  } else if (json->is_array()) {
    if (auto bare = read_list(*json)) return bare;
  }
  return Err("data did not match any variant of untagged enum FirmwareManifest");
}

// Compares piece by piece as numbers, so "1.10" is later than "1.9". The shorter version is padded
// with zeros, which makes "v1.2" equal to "1.2.0".
Order compare_versions(std::string_view a, std::string_view b) {
  const auto x = version_pieces(a);
  const auto y = version_pieces(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const uint32_t p = i < x.size() ? x[i] : 0;
    const uint32_t q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? Order::Less : Order::Greater;
  }
  return Order::Equal;
}

int download_site_rank(std::string_view url, const config::SiteSettings& settings) {
  if (url.starts_with(settings.china_download_origin + "/")) return 0;
  if (url.starts_with(settings.global_download_origin + "/")) return 1;
  return 2;
}

std::vector<FirmwarePackageEntry> filter_target_offers(const std::vector<FirmwarePackageEntry>& offers,
                                                       std::string_view target) {
  std::vector<FirmwarePackageEntry> kept;
  for (const auto& offer : offers) {
    if (equal_ignoring_ascii_case(offer.target, target)) kept.push_back(offer);
  }
  return kept;
}

// The site matters only between equal versions: a 1.2 from the global site still comes before a
// 1.1 from the China site.
void firmware_offer_order(std::vector<FirmwarePackageEntry>& offers, const config::SiteSettings& settings) {
  std::stable_sort(offers.begin(), offers.end(), [&](const FirmwarePackageEntry& a, const FirmwarePackageEntry& b) {
    const Order order = compare_versions(a.version, b.version);
    // Greater means that a goes first, which gives descending order. Equal versions must fall
    // through, or the site rank would not be consulted.
    if (order != Order::Equal) return order == Order::Greater;
    return download_site_rank(a.url, settings) < download_site_rank(b.url, settings);
  });
}

// Absent versions and an absent package are written as null, so the keys are the same whether or
// not an offer was found.
Json to_json(const FirmwareUpdateInfo& info) {
  Json out = Json::object();
  out["target"] = info.target;
  out["currentVersion"] = optional_json(info.currentVersion);
  out["latestVersion"] = optional_json(info.latestVersion);
  out["updateAvailable"] = info.updateAvailable;
  out["releaseNotes"] = info.releaseNotes;
  out["package"] = info.package ? to_json(*info.package) : Json(nullptr);
  out["source"] = info.source;
  return out;
}

}  // namespace dz::firmware_update
