#pragma once
// The waits and bounds of a download: its timings, the largest body and the longest
// time each kind of download takes, the caps on one body and their texts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dz::downloads {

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
  DownloadBounds bounds;
};

// The timings and bounds the page's downloads run with: the defaults above,
// unless a test host set shrunk ones before its first command.
Timings command_timings();
void set_command_timings(const Timings& timings);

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

// "download too slow: under {floor} bytes/s for {span}"
std::string too_slow_text(const Timings& timings);

}  // namespace dz::downloads
