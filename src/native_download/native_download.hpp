#pragma once
// What both online downloads share: the downloaded-file record, the private
// cache folders, the file digest, the percent rule, file-name cleaning, and
// the native downloader. The downloader runs as a separate process (this
// program run again with kDownloadChildArgument) that streams the body into a
// partial file, renames it when complete and reports "PROGRESS w t" lines;
// the parent reads them, hands them on, and can stop the child at any time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace dz::native_download {

struct DownloadedFile {
  std::string path;
  std::string sha256;
  uint64_t sizeBytes = 0;
};

Json to_json(const DownloadedFile& file);

struct Timings {
  std::chrono::milliseconds answer_timeout{100'000};  // no answer to the request
  std::chrono::milliseconds idle_timeout{300'000};    // no body byte
  std::chrono::milliseconds stop_poll{100};           // how often the stop flag is looked at
  // A body that arrives slower than low_speed_floor bytes a second, averaged
  // over low_speed_span, is ended: a trickle never trips the idle time-out.
  uint64_t low_speed_floor = 1024;
  std::chrono::milliseconds low_speed_span{60'000};
};

// The timings the page's downloads run with: the defaults above, unless a
// test host set shrunk ones before its first command.
Timings command_timings();
void set_command_timings(const Timings& timings);

// How the downloader process is started and what it may reach.
struct DownloaderSetup {
  std::string program;  // the executable that understands kDownloadChildArgument
  Timings timings;
  std::string ca_file;
  bool allow_loopback_http = false;
};

// This program itself, with the command timings and the site settings in force.
DownloaderSetup default_downloader_setup();

inline constexpr std::string_view kDownloadChildArgument = "--dz-native-download";

using ProgressHandler = std::function<void(uint64_t written, std::optional<uint64_t> total)>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The size an offer or manifest declares for the file. The downloader stops
// as soon as the body passes it, so a site that sends more (or never stops)
// cannot fill the disk, and answers the caller's text for it.
struct SizeLimit {
  uint64_t bytes = 0;
  std::function<std::string(uint64_t received, uint64_t declared)> too_large;
};

// Downloads `url` into `output` through the downloader process. Success means
// the child ended with code 0; digest (and a short body against `limit`) are
// the callers' checks.
Status run_native_download(const std::string& url, const std::filesystem::path& output,
                           const ProgressHandler& progress, const StopFlag& stop,
                           const DownloaderSetup& setup = default_downloader_setup(),
                           const std::optional<SizeLimit>& limit = std::nullopt);

// "download too slow: under {floor} bytes/s for {span}"
std::string too_slow_text(const Timings& timings);

// Watches the bytes written so far against the low-speed floor: too slow once
// a whole span has been watched and the average over the last span is below
// the floor. A zero floor or span never judges.
class LowSpeedWatch {
 public:
  LowSpeedWatch(uint64_t floor_bytes_per_second, std::chrono::milliseconds span);
  bool too_slow(std::chrono::steady_clock::time_point now, uint64_t written);

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    uint64_t written;
  };
  uint64_t floor_;
  std::chrono::milliseconds span_;
  std::chrono::milliseconds step_;
  std::vector<Sample> samples_;  // oldest first, one per step
};

// The downloader process's body: argv is [program, kDownloadChildArgument,
// url, output, partial, answer ms, idle ms, CA file, "1"/"0" loopback http,
// size limit ("-1" for none)]. A body that passes the limit ends it with the
// output line "OVERSIZE received limit". Returns the exit code.
int run_download_child(int argc, char** argv);

// The "OVERSIZE received limit" line: (received, limit), or nothing.
std::optional<std::pair<uint64_t, uint64_t>> parse_oversize_line(std::string_view line);

// <user temp>/DeziZovav/<sub>, the user temp folder being $TMPDIR when set,
// else $XDG_CACHE_HOME (when absolute) or ~/.cache. Both folders are created
// private (0700); one that is a link or belongs to another user is refused
// with "update cache folder is not private to this user: {}".
Result<std::filesystem::path> update_cache_dir(std::string_view sub);

// SHA-256 as 64 lower-case hex digits; "打开文件失败：{}" / "读取文件失败：{}".
Result<std::string> sha256_file(const std::filesystem::path& path);

// 0..95: written × 95 ÷ total when a total is known; else 10 once bytes flowed.
uint8_t download_percent(uint64_t written, std::optional<uint64_t> total);

// Every character but ASCII letters, digits, '-', '.', '_' becomes one '_'.
std::string sanitize_file_name(std::string_view name);

// a.exe → a.exe.partial; a → a.download.partial.
std::filesystem::path partial_path(const std::filesystem::path& output);

// A "PROGRESS w t" line: (written, total when above 0), or nothing.
std::optional<std::pair<uint64_t, std::optional<uint64_t>>> parse_progress_line(std::string_view line);

// Reads the child's output line by line through an 8 KiB buffer.
class OutputLineReader {
 public:
  explicit OutputLineReader(int fd) : fd_(fd) {}
  enum class Kind { Line, End, Error, Pending };
  struct Outcome {
    Kind kind;
    std::string text;  // the line (without "\n" and a "\r" before it), or the error
  };
  // One line, the end of output, a read error (also a line that is not
  // UTF-8), or Pending when no whole line arrived within `wait`.
  Outcome read_line(std::chrono::milliseconds wait);
  // No whole line is buffered and none waits in the pipe: every line the
  // child wrote so far has been read.
  bool caught_up();

 private:
  int fd_;
  std::string pending_;
  bool ended_ = false;
};

// Reads a pipe to its end; the text, or empty text when it is not UTF-8.
std::string pipe_reader_thread(int fd);

// One lock per cache file: a second download of the same file waits for the first.
std::shared_ptr<std::mutex> cache_file_lock(const std::filesystem::path& path);

// The PowerShell downloader of the Windows build: its fixed script text, the
// script's file name for a time stamp, and the powershell.exe argument vector
std::string_view downloader_script_text();
std::string downloader_script_name(int64_t unix_nanos);
// (the four inputs only as parameters; a limit of -1 means none).
std::vector<std::string> downloader_powershell_arguments(const std::string& script_path, const std::string& url,
                                                         const std::string& output, const std::string& partial,
                                                         int64_t limit = -1);

}  // namespace dz::native_download
