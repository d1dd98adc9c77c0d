#pragma once
// The application's own updates: its version, the update check against the
// application manifest, the installer download with its events, and the
// install through a one-shot install-helper script.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "config/site_settings.hpp"
#include "downloads/downloaded_file.hpp"
#include "downloads/downloader.hpp"
#include "platform/process/launcher.hpp"

namespace dz::app_update {

inline constexpr std::string_view kCurrentVersion = "0.1.99";
inline constexpr std::string_view kProductName = "DeziZovav";
inline constexpr std::string_view kAppManifestPath = "/downloads/rq52-tools/app/version.json";
inline constexpr std::string_view kDefaultInstallerName = "RQ52_Tools_Setup.exe";
// The cache folder of the installers (update_cache_dir).
inline constexpr std::string_view kInstallerCacheFolder = "app-installers";
inline constexpr std::string_view kDefaultReleaseNotes = "暂无更新说明";
inline constexpr std::string_view kFallbackExecutable = "C:\\Program Files\\DeziZovav\\DeziZovav.exe";

struct Timings {
  std::chrono::milliseconds check_timeout{18'000};
  std::chrono::milliseconds exit_delay{700};
};

struct AppVersionInfo {
  std::string currentVersion;
  std::string productName;
};
AppVersionInfo get_app_version();
Json to_json(const AppVersionInfo& info);

struct PlatformAsset {
  std::string url;
  std::optional<std::string> sha256;
  std::optional<uint64_t> size;
};

struct AppUpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> installer_url;
  std::optional<std::string> installer_sha256;
  std::optional<uint64_t> installer_size;
  std::vector<std::pair<std::string, PlatformAsset>> platforms;
};

// Reads the manifest body strictly (a repeated key, a missing `version`, a
// wrong type refuse it); the error is the reader's text.
Result<AppUpdateManifest> read_app_update_manifest(std::string_view body);

struct AppUpdateInfo {
  std::string currentVersion;
  std::string latestVersion;
  bool updateAvailable = false;
  std::string releaseNotes;
  std::optional<std::string> installerUrl;
  std::optional<std::string> sha256;
  std::optional<uint64_t> size;
  std::string source;
};
Json to_json(const AppUpdateInfo& info);

// Whether `offered` is newer than `running` (leading lower-case 'v's dropped,
// dotted unsigned parts, bad parts 0, missing parts 0).
bool compare_app_version(std::string_view running, std::string_view offered);

// The offer fields of a read manifest, platform entry first.
AppUpdateInfo app_update_info(const AppUpdateManifest& manifest, std::string source);

Result<AppUpdateInfo> check_app_update(const std::optional<std::string>& source_url,
                                       const config::SiteSettings& settings = config::site_settings(),
                                       const Timings& timings = {});

// The cache file name of an installer address.
std::string installer_file_name(std::string_view url);

// The file's digest when it equals the expected one (ignoring ASCII case),
// else "安装包校验失败，请重新下载或联系售后" or the digest's read error.
Result<std::string> verify_installer(const std::filesystem::path& path, const std::optional<std::string>& expected);

void emit_installer_progress(EventSink* sink, const std::optional<std::string>& request_id, std::string_view phase,
                             uint8_t percent, std::string_view message, std::optional<uint64_t> transferred,
                             std::optional<uint64_t> total);

// `size` is the manifest's installer size when it gives one: a body that
// passes it is cut off with "安装包下载数据不完整：已下载 {} 字节，清单声明 {} 字节".
Result<downloads::DownloadedFile> download_app_installer(
    const std::string& url, const std::optional<std::string>& sha256, std::optional<uint64_t> size,
    const std::optional<std::string>& request_id, EventSink* sink,
    const downloads::DownloaderSetup& setup = downloads::default_downloader_setup());

// The digest of the installer at `path` when this process verified it and it
// still has the recorded digest; else "安装包校验失败，请重新下载或联系售后".
Result<std::string> check_verified_installer(const std::filesystem::path& path);

// PowerShell single-quoted literal; "'" and U+2018..U+201B are doubled.
std::string ps_quote(std::string_view text);

std::string install_helper_script(std::string_view installer_path, std::string_view installer_sha256,
                                  int64_t process_id, std::string_view current_exe);
std::string install_launch_command(std::string_view script_path);
std::string install_script_name(int64_t unix_nanos);

// Writes the install-helper script, launches it elevated and, once launched,
// ends the application after the exit delay.
Status install_app_update(const std::string& path, std::function<void(int)> request_exit, const Timings& timings = {});

Status open_app_installer(const std::string& path, platform::Launcher& launcher);

// Waits the exit delay, then ends the application with code 0.
void exit_after_install(std::function<void(int)> request_exit, std::chrono::milliseconds delay);

}  // namespace dz::app_update
