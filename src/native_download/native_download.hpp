#pragma once
// What both online downloads share: the downloaded-file record, the private
// cache folders, the file digest, the percent rule, file-name cleaning, and
// the native downloader. The downloader runs as a separate process (this
// program run again with kDownloadChildArgument) that streams the body into a
// partial file, renames it when complete and reports "PROGRESS w t" lines;
// the parent reads them, hands them on, and can stop the child at any time.
#include <atomic>
#include <chrono>
#include <condition_variable>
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
  // From the request to the end of the final answer's headers; interim
  // answers and header lines that trickle in count for nothing.
  std::chrono::milliseconds answer_timeout{100'000};
  std::chrono::milliseconds idle_timeout{300'000};    // no body byte
  std::chrono::milliseconds stop_poll{100};           // how often the stop flag is looked at
  // How long a second download of one cache file waits for the first to end.
  std::chrono::milliseconds second_download_wait{60'000};
  // A body that arrives slower than low_speed_floor bytes a second, averaged
  // over low_speed_span, is ended: a trickle never trips the idle time-out.
  uint64_t low_speed_floor = 1024;
  std::chrono::milliseconds low_speed_span{60'000};
};

// The timings the page's downloads run with: the defaults above, unless a
// test host set shrunk ones before its first command.
Timings command_timings();
void set_command_timings(const Timings& timings);

// The largest body each kind of download takes whatever its offer declares:
// without these, a body without a declared size would only end when the disk
// is full.
struct DownloadBounds {
  uint64_t firmware = uint64_t{256} << 20;   // the largest firmware file that inspection reads
  uint64_t installer = uint64_t{1} << 30;
  // The longest a whole download of each kind may take, from the start of
  // its helper: a body without a declared size that trickles just above the
  // low-speed floor would otherwise run for days (and hold the close that
  // long). Firmware files are a few MiB; the installer up to its size bound.
  std::chrono::milliseconds firmware_time{std::chrono::minutes(30)};
  std::chrono::milliseconds installer_time{std::chrono::hours(2)};
};

// The bounds the page's downloads run with: the defaults above, unless a test
// host set smaller ones before its first command.
DownloadBounds command_bounds();
void set_command_bounds(const DownloadBounds& bounds);

// How the downloader process is started and what it may reach.
struct DownloaderSetup {
  std::string program;  // the executable that understands kDownloadChildArgument
  Timings timings;
  DownloadBounds bounds;
  std::string ca_file;
  bool allow_loopback_http = false;
};

// This program itself, with the command timings and the site settings in force.
DownloaderSetup default_downloader_setup();

inline constexpr std::string_view kDownloadChildArgument = "--dz-native-download";

using ProgressHandler = std::function<void(uint64_t written, std::optional<uint64_t> total)>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The caps on a body: the size an offer or manifest declares for the file,
// and the bound of its kind of download. The downloader stops as soon as the
// body passes the declared size (or the bound, when none is declared or the
// declared one is larger), and at the answer when it announces a length past
// the bound, so a site that sends more (or never stops) cannot fill the disk;
// it answers the caller's text for the cap that was passed. The time bound
// ends the whole download once it has run that long, with the caller's text
// for it; a download that another one (in another process too) writes
// already is answered with `held_elsewhere` (kHeldElsewhereText when empty).
struct SizeLimit {
  std::optional<uint64_t> declared;
  std::function<std::string(uint64_t received, uint64_t declared)> too_large;
  std::optional<uint64_t> bound;
  std::function<std::string(uint64_t bound)> beyond_bound;
  std::optional<std::chrono::milliseconds> time_bound;
  std::function<std::string(std::chrono::milliseconds bound)> past_time_bound;
  std::string held_elsewhere;
};

// What a download answers when another one writes its partial file.
inline constexpr std::string_view kHeldElsewhereText = "another download is writing this file";

// The minutes of a time bound as the callers' texts show them: "30", "120",
// "0.05" for a bound of 3 s.
std::string bound_minutes_text(std::chrono::milliseconds bound);

// Downloads `url` into `output` through the downloader process. Success means
// the child ended with code 0; digest (and a short body against `limit`) are
// the callers' checks.
Status run_native_download(const std::string& url, const std::filesystem::path& output,
                           const ProgressHandler& progress, const StopFlag& stop,
                           const DownloaderSetup& setup = default_downloader_setup(),
                           const SizeLimit& limit = {});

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
// declared size, bound ("-1" for none), the parent's process id]. A body that
// passes the declared size ends it with the output line "OVERSIZE received
// declared"; one that passes the bound, or whose announced length does, with
// "BEYOND_BOUND bound". It holds an exclusive lock on the partial file while
// it writes; when another download holds it, it writes the line "HELD". It
// ends when the parent does. Returns the exit code.
int run_download_child(int argc, char** argv);

// The "OVERSIZE received limit" line: (received, limit), or nothing.
std::optional<std::pair<uint64_t, uint64_t>> parse_oversize_line(std::string_view line);
// The "BEYOND_BOUND bound" line: the bound, or nothing.
std::optional<uint64_t> parse_beyond_bound_line(std::string_view line);

// Removes the partial file at `path` unless a running download holds it
// (its writer's lock): true when nothing is left there.
bool remove_unless_held(const std::filesystem::path& path);

// Removes every partial file directly in the cache folder `sub` that no
// running download holds: what a download killed with its program, or one
// cut off by a power loss, left behind. A missing folder is left missing.
void remove_stale_partials(std::string_view sub);

// <user temp>/DeziZovav/<sub>, the user temp folder being $TMPDIR when set,
// else $XDG_CACHE_HOME (when absolute) or ~/.cache. Both folders are created
// private (0700); one that is a link or belongs to another user is refused
// with "update cache folder is not private to this user: {}".
Result<std::filesystem::path> update_cache_dir(std::string_view sub);
// The same folder's path, without creating or checking anything.
Result<std::filesystem::path> update_cache_path(std::string_view sub);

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

// The lock of one cache file, for std::unique_lock: a mutex whose timed wait
// is a condition variable's on the monotonic clock. std::timed_mutex's timed
// wait goes through pthread_mutex_clocklock, which GCC 12's ThreadSanitizer
// does not see, so that it reports every later unlock as one of an unlocked
// mutex.
class CacheFileLock {
 public:
  void lock();
  bool try_lock();
  bool try_lock_for(std::chrono::milliseconds wait);
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;  // only under mutex_
};

// One lock per cache file: a second download of the same file in this
// process waits for the first, at most Timings::second_download_wait.
std::shared_ptr<CacheFileLock> cache_file_lock(const std::filesystem::path& path);

}  // namespace dz::native_download
