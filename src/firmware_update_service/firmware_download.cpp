// The firmware download: cache reuse after the checks, the native download
// with progress events, size and digest checks, and cancellation.
#include <fmt/format.h>
#include <map>
#include <mutex>

#include "common/firmware_bytes.hpp"
#include "common/os_error.hpp"
#include "common/progress_event.hpp"
#include "downloads/cache_folders.hpp"
#include "downloads/download_limits.hpp"
#include "downloads/downloaded_file.hpp"
#include "downloads/downloader.hpp"
#include "downloads/file_digest.hpp"
#include "downloads/file_names.hpp"
#include "firmware_update_service/firmware_update_service.hpp"

namespace dz::firmware_update {
namespace fs = std::filesystem;
namespace {

// FirmwareDownloadCancels: request id to the stop flag of its running download.
struct FirmwareDownloadCancels {
  // Guards flags. Downloads add and remove their entries under it, and cancel_firmware_update
  // looks one up under it.
  std::mutex mutex;
  std::map<std::string, downloads::StopFlag> flags;
};

// Stays null until the first download with a non-empty request id builds the registry, so a cancel
// can tell that there is nothing to stop without building it.
std::atomic<FirmwareDownloadCancels*> cancels_created{nullptr};

// The function-local static runs its initializer once even when several threads arrive together.
// The object is kept for the life of the process, so a download still running at exit finds a
// valid registry.
FirmwareDownloadCancels& cancels() {
  static auto* registry = [] {
    auto* made = new FirmwareDownloadCancels();
    cancels_created = made;
    return made;
  }();
  return *registry;
}

// Compares without regard to letter case, since a manifest may write its hex digest in capitals.
// Texts of different length fail at once, which also keeps actual[i] in range. The casts to
// unsigned char are needed because std::tolower is undefined for negative values.
bool digest_agrees(std::string_view expected, std::string_view actual) {
  if (expected.size() != actual.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(expected[i])) != std::tolower(static_cast<unsigned char>(actual[i])))
      return false;
  }
  return true;
}

std::string incomplete_text(uint64_t length, uint64_t declared) {
  return fmt::format("固件下载数据不完整：已下载 {} 字节，清单声明 {} 字节", length, declared);
}

// A firmware file larger than inspection reads could never be upgraded with:
// that is where a download without a smaller declared size stops.
static_assert(downloads::DownloadBounds{}.firmware == kMaxFirmwareBytes);

std::string beyond_bound_text(uint64_t bound) { return fmt::format("固件下载数据过大：超过上限 {} 字节", bound); }

constexpr std::string_view kBusyText = "固件正在下载中，请等待当前下载完成后重试";

std::string past_time_bound_text(std::chrono::milliseconds bound) {
  return fmt::format("固件下载超时：{} 分钟内未完成，请检查网络后重试", downloads::bound_minutes_text(bound));
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::string url_extension(const FirmwarePackageEntry& offer) {
  std::string_view name = offer.url;
  if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // Without a '?' find returns npos, and substr then keeps the whole name.
  name = name.substr(0, name.find('?'));
  if (const size_t back = name.rfind('\\'); back != std::string_view::npos) name.remove_prefix(back + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) return std::string(name.substr(dot + 1));
  return offer.target == "box" ? "ufw" : "bin";
}

}  // namespace

// Size and digest are not part of the name, so offers with equal target, version and extension
// share one file. That is why a cached file is checked against the offer before it is reused.
std::string firmware_cache_file_name(const FirmwarePackageEntry& offer) {
  return fmt::format("rq52_{}_v{}.{}", downloads::sanitize_file_name(offer.target),
                     downloads::sanitize_file_name(offer.version),
                     downloads::sanitize_file_name(url_extension(offer)));
}

void emit_firmware_download_progress(EventSink* sink, const std::optional<std::string>& request_id,
                                     std::string_view phase, uint8_t percent, std::string_view message,
                                     std::optional<uint64_t> transferred, std::optional<uint64_t> total) {
  // An absent id silences the events, but an empty one does not: its events go out with an empty
  // requestId.
  if (!request_id) return;
  ProgressEvent event{*request_id, std::string(phase), std::min<uint8_t>(percent, 100), std::string(message),
                               transferred, total};
  emit_event(sink, kFirmwareUpgradeProgressEvent, to_json(event));
}

// Answers from the cache if the file there passes the checks, otherwise downloads to the same path
// and applies the same checks to the result. The digest in the answer is the one computed from the
// file, not the offer's spelling of it.
Result<downloads::DownloadedFile> download_firmware_update(const FirmwarePackageEntry& package,
                                                                 const std::optional<std::string>& request_id,
                                                                 EventSink* sink,
                                                                 const downloads::DownloaderSetup& setup) {
  auto folder = downloads::update_cache_dir(kFirmwareCacheFolder);
  if (!folder) return Err(std::move(folder.error()));
  const fs::path path = *folder / firmware_cache_file_name(package);
  auto emit = [&](std::string_view phase, uint8_t percent, std::string_view message, std::optional<uint64_t> transferred,
                  std::optional<uint64_t> total) {
    emit_firmware_download_progress(sink, request_id, phase, percent, message, transferred, total);
  };
  auto answer = [&](const std::string& digest, uint64_t length) {
    return downloads::DownloadedFile{path.string(), digest, length};
  };

  // One download per cache file at a time: a second one waits and then finds
  // the first one's intact file, or gives up after a while.
  const auto lock_slot = downloads::cache_file_lock(path);
  // Deferred so that the wait can be timed below. The lock is then held until the function
  // returns, which covers the cache check, the download and the final verification.
  std::unique_lock lock(*lock_slot, std::defer_lock);
  if (!lock.try_lock_for(setup.timings.second_download_wait)) return Err(std::string(kBusyText));

  std::error_code ec;
  // symlink_status looks at the entry itself and does not follow a link.
  if (fs::exists(fs::symlink_status(path, ec))) {
    const auto length = fs::file_size(path, ec);
    if (ec) return Err(os_error_text(ec));
    // The cheap size comparison spares hashing a file that cannot match. An offer without a size
    // leaves the decision to the digest.
    if (package.size && length != *package.size) {
      remove_quietly(path);
    } else {
      emit("verifying", 96, "正在校验已下载固件", std::nullopt, package.size);
      auto digest = downloads::sha256_file(path);
      if (!digest) return Err(std::move(digest.error()));
      if (digest_agrees(package.sha256, *digest)) {
        emit("verifying", 100, "固件校验完成", std::nullopt, package.size);
        return answer(*digest, length);
      }
      remove_quietly(path);
    }
  }

  // Remains null for a download without a usable id, so later code must test it before reading it.
  downloads::StopFlag stop;
  const bool registered = request_id && !request_id->empty();
  if (registered) {
    stop = std::make_shared<std::atomic<bool>>(false);
    auto& registry = cancels();
    std::lock_guard registry_lock(registry.mutex);
    // Registered before the first "downloading" event, so a listener that reacts to that event can
    // already cancel.
    registry.flags[*request_id] = stop;
  }
  emit("downloading", 0, "正在下载固件", 0, package.size);
  // A body that passes the offer's size, or the bound, is cut off at once,
  // not written out in full and refused afterwards.
  // A second download of the file from another window is busy as one here is.
  const auto& bounds = setup.timings.bounds;
  // Bundles the declared size and the two bounds with the texts for passing them, so that a
  // refusal inside the downloader reads like one made here.
  const downloads::SizeLimit limit{package.size,         incomplete_text,      bounds.firmware,
                                   beyond_bound_text,    bounds.firmware_time, past_time_bound_text,
                                   std::string(kBusyText)};
  auto downloaded = downloads::run_native_download(
      package.url, path,
      [&](uint64_t written, std::optional<uint64_t> total) {
        // The server's total comes first and the offer's size fills in when there is none. If both
        // are absent, the percentage is computed without a total.
        const std::optional<uint64_t> shown = total ? total : package.size;
        emit("downloading", downloads::download_percent(written, shown), "正在下载固件", written, shown);
      },
      stop, setup, limit);
  // Done before the outcome is looked at, so success and failure both unregister. From here on a
  // cancel under this id finds no entry, even while the digest is still being computed.
  if (registered) {
    auto& registry = cancels();
    std::lock_guard registry_lock(registry.mutex);
    // Keyed by the id alone: whichever download under an id ends first removes it.
    registry.flags.erase(*request_id);
  }
  if (!downloaded) {
    if (stop && stop->load()) remove_quietly(path);
    return Err(std::move(downloaded.error()));
  }
  const auto length = fs::file_size(path, ec);
  if (ec) return Err(os_error_text(ec));
  // A server's own length can agree with its body and still differ from the offer, for example
  // 149999 bytes against a declared 150000.
  if (package.size && length != *package.size) {
    remove_quietly(path);
    return Err(incomplete_text(length, *package.size));
  }
  emit("verifying", 96, "正在校验固件", std::nullopt, package.size);
  auto digest = downloads::sha256_file(path);
  if (!digest) return Err(std::move(digest.error()));
  if (!digest_agrees(package.sha256, *digest)) {
    remove_quietly(path);
    return Err("固件校验失败，请重新下载或联系售后");
  }
  emit("verifying", 100, "固件校验完成", std::nullopt, package.size);
  return answer(*digest, length);
}

// Raises the flag and returns without waiting for the download to end. False means that no
// download is registered under the id.
Result<bool> cancel_firmware_update(const std::string& request_id) {
  FirmwareDownloadCancels* registry = cancels_created.load();
  if (!registry) return false;
  downloads::StopFlag flag;
  {
    std::lock_guard lock(registry->mutex);
    auto it = registry->flags.find(request_id);
    if (it == registry->flags.end()) return false;
    // Copying the shared pointer keeps the flag alive after the lock is released, even if the
    // download ends and erases its entry in between.
    flag = it->second;
  }
  flag->store(true);
  return true;
}

}  // namespace dz::firmware_update
