#pragma once
// Online firmware: the update check over the two download sites' manifests
// (or one address the user gave), the choice of the best offer for a device
// kind, and the download into the firmware cache with size and digest checks
// and cancellation by request id.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "config/site_settings.hpp"
#include "downloads/downloaded_file.hpp"
#include "downloads/downloader.hpp"

namespace dz::firmware_update {

inline constexpr std::string_view kFirmwareManifestPath = "/downloads/rq52-tools/firmware/version.json";
inline constexpr std::string_view kDefaultReleaseNotes = "暂无更新说明";
inline constexpr std::string_view kUnreachable = "无法连接固件更新服务器，请检查网络后重试";

struct Timings {
  std::chrono::milliseconds request_timeout{18'000};
};

struct FirmwarePackageEntry {
  std::string target;
  std::string version;
  std::string url;
  std::string sha256;
  std::optional<uint64_t> size;
  std::optional<std::string> release_notes;
  std::optional<std::string> hardware_range;
  std::optional<bool> mandatory;
  bool operator==(const FirmwarePackageEntry&) const = default;
};

// Strict reader (missing required key, wrong type, negative or fractional
// size refuse it; null means absent for the optional keys; others ignored).
Result<FirmwarePackageEntry> read_firmware_package_entry(const Json& value);
// All eight keys in order, absent values as null.
Json to_json(const FirmwarePackageEntry& entry);

// {"packages": [...]} or a bare array; one bad entry refuses the whole document.
Result<std::vector<FirmwarePackageEntry>> read_firmware_manifest(std::string_view body);

enum class Order { Less, Equal, Greater };
Order compare_versions(std::string_view a, std::string_view b);

// 0 China site, 1 global site, 2 any other address (byte for byte).
int download_site_rank(std::string_view url, const config::SiteSettings& settings);

// Offers whose target equals `target` ignoring ASCII case, in order.
std::vector<FirmwarePackageEntry> filter_target_offers(const std::vector<FirmwarePackageEntry>& offers,
                                                       std::string_view target);

// Stable: later version first, then China before global before others, then arrival.
void firmware_offer_order(std::vector<FirmwarePackageEntry>& offers, const config::SiteSettings& settings);

// The manifest addresses to read for a source address, in order.
std::vector<std::string> firmware_manifest_candidates(const std::optional<std::string>& source_url,
                                                      const config::SiteSettings& settings);

struct FirmwareUpdateInfo {
  std::string target;
  std::optional<std::string> currentVersion;
  std::optional<std::string> latestVersion;
  bool updateAvailable = false;
  std::string releaseNotes;
  std::optional<FirmwarePackageEntry> package;
  std::string source;
};
Json to_json(const FirmwareUpdateInfo& info);

Result<FirmwareUpdateInfo> check_firmware_update(const std::optional<std::string>& source_url, std::string_view target,
                                                 const std::optional<std::string>& current_version,
                                                 const config::SiteSettings& settings = config::site_settings(),
                                                 const Timings& timings = {});

// The cache folder of the firmware downloads (update_cache_dir).
inline constexpr std::string_view kFirmwareCacheFolder = "firmware";

// "rq52_{target}_v{version}.{extension}", each part cleaned.
std::string firmware_cache_file_name(const FirmwarePackageEntry& offer);

void emit_firmware_download_progress(EventSink* sink, const std::optional<std::string>& request_id,
                                     std::string_view phase, uint8_t percent, std::string_view message,
                                     std::optional<uint64_t> transferred, std::optional<uint64_t> total);

Result<downloads::DownloadedFile> download_firmware_update(
    const FirmwarePackageEntry& package, const std::optional<std::string>& request_id, EventSink* sink,
    const downloads::DownloaderSetup& setup = downloads::default_downloader_setup());

// True when a running download under that id was told to stop.
Result<bool> cancel_firmware_update(const std::string& request_id);

}  // namespace dz::firmware_update
