// The installer download: cache reuse after a check, the native download
// (cut off past the manifest's size), the digest check, and the record of
// installers verified in this process.
#include <fmt/format.h>
#include <map>
#include <mutex>

#include "app_update_service/app_update_service.hpp"
#include "common/os_error.hpp"
#include "common/progress_event.hpp"
#include "downloads/cache_folders.hpp"
#include "downloads/download_limits.hpp"
#include "downloads/downloaded_file.hpp"
#include "downloads/downloader.hpp"
#include "downloads/file_digest.hpp"
#include "downloads/file_names.hpp"

namespace dz::app_update {
namespace fs = std::filesystem;
namespace {

// One text for several cases: a wrong digest, a manifest without a digest, a path that was never
// verified, and a recorded file that changed or can no longer be read.
constexpr std::string_view kMismatch = "安装包校验失败，请重新下载或联系售后";
// Used both when the wait for the lock in this process runs out and, through the SizeLimit, for a
// download that is busy elsewhere.
constexpr std::string_view kBusyText = "安装包正在下载中，请等待当前下载完成后重试";

// This function and the next two word the limit failures. They are handed to run_native_download
// inside the SizeLimit.
std::string past_time_bound_text(std::chrono::milliseconds bound) {
  return fmt::format("安装包下载超时：{} 分钟内未完成，请检查网络后重试", downloads::bound_minutes_text(bound));
}

std::string incomplete_text(uint64_t received, uint64_t declared) {
  return fmt::format("安装包下载数据不完整：已下载 {} 字节，清单声明 {} 字节", received, declared);
}

std::string beyond_bound_text(uint64_t bound) { return fmt::format("安装包下载数据过大：超过上限 {} 字节", bound); }

// Installers that download_app_installer verified in this process: path to
// digest. Install and open take nothing else.
struct VerifiedInstallers {
  // Guards digests; hold it for every read or write of the map.
  std::mutex mutex;
  // Keys are absolute, lexically normalized paths. Values are digests exactly as sha256_file
  // returned them.
  std::map<std::string, std::string> digests;
};

// Allocated once and never freed, so threads still running while the process exits cannot meet a
// destroyed mutex or map.
VerifiedInstallers& verified() {
  static auto* record = new VerifiedInstallers();
  return *record;
}

// Normalizing makes /a/b/../x.exe and /a/x.exe one entry; check_verified_installer must build its
// key the same way. Recording a path again replaces its digest.
void remember_verified(const fs::path& path, const std::string& digest) {
  auto& record = verified();
  std::lock_guard lock(record.mutex);
  record.digests[fs::absolute(path).lexically_normal().string()] = digest;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Besides being a quick answer, this keeps the index below within b.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because tolower is undefined for negative values other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A failed lookup gives nullopt, so a progress event just lacks its total and the download goes
// on.
std::optional<uint64_t> file_length(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

std::string installer_file_name(std::string_view url) {
  std::string_view name = url;
  if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  name = name.substr(0, name.find('?'));
  // Also covers a URL that ends in a slash, since the search finds nothing in an empty name.
  if (name.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return std::string(kDefaultInstallerName);
  std::string cleaned = downloads::sanitize_file_name(name);
  // Names made only of dots, such as "..", would point to a folder; an empty result is caught here
  // as well.
  if (cleaned.find_first_not_of('.') == std::string::npos) return std::string(kDefaultInstallerName);
  return cleaned;
}

// A missing expected digest is a mismatch, so an installer without a declared digest is never
// accepted. The result is the computed digest, not the manifest's spelling, which lets
// check_verified_installer compare exactly later.
Result<std::string> verify_installer(const fs::path& path, const std::optional<std::string>& expected) {
  auto digest = downloads::sha256_file(path);
  if (!digest) return Err(std::move(digest.error()));
  if (!expected || !equal_ignoring_ascii_case(*expected, *digest)) return Err(std::string(kMismatch));
  return *digest;
}

void emit_installer_progress(EventSink* sink, const std::optional<std::string>& request_id, std::string_view phase,
                             uint8_t percent, std::string_view message, std::optional<uint64_t> transferred,
                             std::optional<uint64_t> total) {
  // Without a request id no listener could match the event to its download, so none is sent.
  if (!request_id || request_id->empty()) return;
  ProgressEvent event{*request_id, std::string(phase), percent, std::string(message), transferred, total};
  emit_event(sink, kAppInstallerProgressEvent, to_json(event));
}

Result<downloads::DownloadedFile> download_app_installer(const std::string& url,
                                                               const std::optional<std::string>& sha256,
                                                               std::optional<uint64_t> size,
                                                               const std::optional<std::string>& request_id,
                                                               EventSink* sink,
                                                               const downloads::DownloaderSetup& setup) {
  const std::string name = installer_file_name(url);
  auto folder = downloads::update_cache_dir(kInstallerCacheFolder);
  if (!folder) return Err(std::move(folder.error()));
  const fs::path path = *folder / name;
  auto emit = [&](std::string_view phase, uint8_t percent, std::string_view message, std::optional<uint64_t> transferred,
                  std::optional<uint64_t> total) {
    emit_installer_progress(sink, request_id, phase, percent, message, transferred, total);
  };
  // Both successful paths end here, after verify_installer has passed. It is the only place that
  // records a path, and it does so only once the size could be read.
  auto finish = [&](const std::string& digest) -> Result<downloads::DownloadedFile> {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return Err(os_error_text(ec));
    remember_verified(path, digest);
    return downloads::DownloadedFile{path.string(), digest, size};
  };

  // Two downloads of one installer never share the partial file: the second
  // waits and then finds the first one's verified file, or gives up after a while.
  const auto lock_slot = downloads::cache_file_lock(path);
  // Declared after lock_slot and so destroyed before it: the mutex is still there when it is
  // unlocked. The lock is held until return, which covers the check, the download and the record.
  std::unique_lock lock(*lock_slot, std::defer_lock);
  if (!lock.try_lock_for(setup.timings.second_download_wait)) return Err(std::string(kBusyText));

  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present, fails the check
  // and is removed.
  if (fs::exists(fs::symlink_status(path, ec))) {
    const auto total = file_length(path);
    emit("verifying", 96, "正在校验已下载安装包", std::nullopt, total);
    if (auto digest = verify_installer(path, sha256)) {
      emit("verifying", 100, "安装包校验完成", std::nullopt, total);
      return finish(*digest);
    }
    // A cached file that fails the check is not an error: it is deleted and downloaded anew,
    // without a "failed" event.
    remove_quietly(path);
  }

  emit("downloading", 0, "正在下载安装包", 0, std::nullopt);
  // A second download of the file from another window is busy as one here is.
  const auto& bounds = setup.timings.bounds;
  // Each limit is followed by the function that words its failure: the declared size, the upper
  // bound in bytes, then the time bound.
  const downloads::SizeLimit limit{size,              incomplete_text,       bounds.installer,
                                   beyond_bound_text, bounds.installer_time, past_time_bound_text,
                                   std::string(kBusyText)};
  auto downloaded = downloads::run_native_download(
      url, path,
      [&](uint64_t written, std::optional<uint64_t> total) {
        emit("downloading", downloads::download_percent(written, total), "正在下载安装包", written, total);
      },
      nullptr, setup, limit);
  if (!downloaded) {
    emit("failed", 0, "安装包下载失败", std::nullopt, std::nullopt);
    return Err(std::move(downloaded.error()));
  }
  const auto total = file_length(path);
  emit("verifying", 96, "正在校验安装包", std::nullopt, total);
  auto digest = verify_installer(path, sha256);
  if (!digest) {
    // Deleted so that a file known to be bad does not stay in the cache.
    remove_quietly(path);
    emit("failed", 96, "安装包校验失败", std::nullopt, std::nullopt);
    return Err(std::move(digest.error()));
  }
  emit("verifying", 100, "安装包校验完成", std::nullopt, total);
  return finish(*digest);
}

// Passes only if this process recorded the path and the file still has the recorded digest. A
// restart empties the record, so download_app_installer must run again first, though it can reuse
// the cached file.
Result<std::string> check_verified_installer(const fs::path& path) {
  std::string digest;
  {
    auto& record = verified();
    std::lock_guard lock(record.mutex);
    auto it = record.digests.find(fs::absolute(path).lexically_normal().string());
    if (it == record.digests.end()) return Err(std::string(kMismatch));
    // Copied so that the mutex is released before the file is hashed, which can take a while for a
    // large installer.
    digest = it->second;
  }
  auto now = downloads::sha256_file(path);
  // An exact comparison is enough, as both digests come from sha256_file.
  if (!now || *now != digest) return Err(std::string(kMismatch));
  return digest;
}

}  // namespace dz::app_update
