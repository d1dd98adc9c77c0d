// The firmware update check: candidate manifests fetched one after the other,
// their offers gathered, the best offer for the target chosen.
#include <fmt/format.h>

#include "common/text_trim.hpp"
#include "firmware_update_service/firmware_update_service.hpp"
#include "downloads/manifest_fetch.hpp"
#include "platform/http/http.hpp"

namespace dz::firmware_update {
namespace {

// Changes only A to Z, so the bytes of non-ASCII text pass through and the locale plays no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Result<std::vector<FirmwarePackageEntry>> fetch_manifest(const std::string& address, const config::SiteSettings& settings,
                                                         const Timings& timings) {
  auto body = downloads::fetch_manifest_body(
      address, settings, timings.request_timeout,
      {"固件更新地址必须使用 https：{}", "固件更新清单解析失败：error decoding response body: {}",
       "固件更新服务器返回错误：{}", kUnreachable});
  // This error already carries the wording passed in above, so it goes on unchanged; only a body
  // that arrives but cannot be read as a manifest is worded here.
  if (!body) return Err(std::move(body.error()));
  auto entries = read_firmware_manifest(*body);
  if (!entries) return Err(fmt::format("固件更新清单解析失败：error decoding response body: {}", entries.error()));
  return entries;
}

}  // namespace

// Gives the addresses in the order they are to be tried. No source means both sites, global first;
// a source naming one of them puts that one first and keeps the other as a second choice; another
// address stands alone.
std::vector<std::string> firmware_manifest_candidates(const std::optional<std::string>& source_url,
                                                      const config::SiteSettings& settings) {
  const std::string global = settings.global_download_origin + std::string(kFirmwareManifestPath);
  const std::string china = settings.china_download_origin + std::string(kFirmwareManifestPath);
  const std::string s(text::trim(source_url.value_or(""), text::Blanks::unicode));
  if (s.empty()) return {global, china};
  // The lower-cased copy without trailing slashes serves the comparison only. A custom address is
  // returned as typed, apart from the trimmed blanks.
  std::string n = s;
  while (!n.empty() && n.back() == '/') n.pop_back();
  n = ascii_lower(n);
  if (n == ascii_lower(global)) return {global, china};
  if (n == ascii_lower(china)) return {china, global};
  return {s};
}

Result<FirmwareUpdateInfo> check_firmware_update(const std::optional<std::string>& source_url, std::string_view target,
                                                 const std::optional<std::string>& current_version,
                                                 const config::SiteSettings& settings, const Timings& timings) {
  std::vector<FirmwarePackageEntry> offers;
  std::vector<std::string> failures;
  std::optional<std::string> first_read;
  // A failed address does not end the loop, and a successful one does not either: offers from both
  // sites are pooled before the best is chosen. The requests run in turn, so their waiting times
  // add up.
  for (const auto& address : firmware_manifest_candidates(source_url, settings)) {
    auto entries = fetch_manifest(address, settings, timings);
    if (!entries) {
      failures.push_back(fmt::format("{}: {}", platform::redact_url(address), entries.error()));
      continue;
    }
    offers.insert(offers.end(), entries->begin(), entries->end());
    if (!first_read) first_read = address;
  }
  // Failures are reported only when no offer was gathered at all; one usable manifest hides the
  // other's error.
  if (offers.empty()) {
    if (failures.empty()) return Err(std::string(kUnreachable));
    return Err(fmt::format("{}", fmt::join(failures, "；")));
  }
  FirmwareUpdateInfo info;
  info.target = target.empty() ? std::string() : ascii_lower(target);
  auto kept = filter_target_offers(offers, info.target);
  firmware_offer_order(kept, settings);
  info.currentVersion = current_version;
  info.releaseNotes = std::string(kDefaultReleaseNotes);
  info.source = first_read.value_or("");
  // Offers that all miss the target are no error: the result then has no package and keeps the
  // default notes.
  if (!kept.empty()) {
    const FirmwarePackageEntry& best = kept.front();
    info.latestVersion = best.version;
    // Without a known current version no update is announced, though the latest version and
    // package are still filled in.
    info.updateAvailable = current_version && compare_versions(best.version, *current_version) == Order::Greater;
    if (best.release_notes) info.releaseNotes = *best.release_notes;
    // The source follows the site that hosts the chosen package, even if the other manifest was
    // read first. For other ranks it stays the first address read.
    const int rank = download_site_rank(best.url, settings);
    if (rank == 0) info.source = settings.china_download_origin + std::string(kFirmwareManifestPath);
    else if (rank == 1) info.source = settings.global_download_origin + std::string(kFirmwareManifestPath);
    info.package = best;
  }
  return info;
}

}  // namespace dz::firmware_update
