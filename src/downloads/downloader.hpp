#pragma once
// The native downloader, seen from the program that starts it: a separate
// process (this program run again with kDownloadChildArgument) streams the body
// into a partial file, renames it when complete and reports "PROGRESS w t"
// lines; the parent reads them, hands them on, and can stop the child at any
// time.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "downloads/download_limits.hpp"

namespace dz::downloads {

// How the downloader process is started and what it may reach.
struct DownloaderSetup {
  std::string program;  // the executable that understands kDownloadChildArgument
  Timings timings;
  std::string ca_file;
  bool allow_loopback_http = false;
};

// This program itself, with the command timings and the site settings in force.
DownloaderSetup default_downloader_setup();

using ProgressHandler = std::function<void(uint64_t written, std::optional<uint64_t> total)>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Downloads `url` into `output` through the downloader process. Success means
// the child ended with code 0; digest (and a short body against `limit`) are
// the callers' checks.
Status run_native_download(const std::string& url, const std::filesystem::path& output,
                           const ProgressHandler& progress, const StopFlag& stop,
                           const DownloaderSetup& setup = default_downloader_setup(),
                           const SizeLimit& limit = {});

// 0..95: written × 95 ÷ total when a total is known; else 10 once bytes flowed.
uint8_t download_percent(uint64_t written, std::optional<uint64_t> total);

}  // namespace dz::downloads
