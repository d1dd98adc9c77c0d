// The parent side of the native downloader: starts the helper process, reads
// its progress lines, stops it on request or when the body trickles below the
// low-speed floor, and judges it by its exit code. The low-speed bound is kept
// here rather than in the helper so that every helper (this program's own, the
// PowerShell script of the Windows build) is held to it alike.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fmt/format.h>
#include <future>
#include <optional>
#include <thread>

#include "common/clock.hpp"
#include "common/os_error.hpp"
#include "common/text_trim.hpp"
#include "config/site_settings.hpp"
#include "downloads/child_output.hpp"
#include "downloads/download_child.hpp"
#include "downloads/download_limits.hpp"
#include "downloads/downloader.hpp"
#include "downloads/low_speed_watch.hpp"
#include "downloads/partial_files.hpp"
#include "platform/process/child_process.hpp"

namespace dz::downloads {
namespace fs = std::filesystem;
namespace {

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::string last_line(std::string_view text) {
  text = text::trim(text, text::Blanks::ascii);
  if (text.empty()) return "unknown error";
  const size_t newline = text.rfind('\n');
  std::string_view line = newline == std::string_view::npos ? text : text.substr(newline + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

bool stopped(const StopFlag& stop) { return stop && stop->load(); }

// A helper ended by a signal (a file-size limit, the OOM killer) is named as
// such: its error output then says nothing about why it ended.
std::string killed_by(int number) {
  if (const char* abbrev = ::sigabbrev_np(number)) return fmt::format("killed by signal SIG{}", abbrev);
  return fmt::format("killed by signal {}", number);
}

}  // namespace

DownloaderSetup default_downloader_setup() {
  const config::SiteSettings settings = config::site_settings();
  DownloaderSetup setup;
  setup.program = platform::current_executable().value_or("/proc/self/exe");
  setup.timings = command_timings();
  setup.ca_file = settings.ca_file;
  setup.allow_loopback_http = settings.allow_loopback_http;
  return setup;
}

Status run_native_download(const std::string& url, const fs::path& output, const ProgressHandler& progress,
                           const StopFlag& stop, const DownloaderSetup& setup, const SizeLimit& limit) {
  std::error_code ec;
  if (output.has_parent_path()) {
    fs::create_directories(output.parent_path(), ec);
    if (ec) return Err(os_error_text(ec));
  }
  const fs::path partial = partial_path(output);
  // A partial file that another running download holds is left to it; that
  // download's helper refuses to share it.
  remove_unless_held(partial);

  // The helper ends with this process (its parent-death signal, which on
  // Linux follows the thread that started it: this one, which waits for the
  // helper's end in every case below).
  auto started = platform::ChildProcess::start({
      setup.program,
      std::string(kDownloadChildArgument),
      url,
      output.string(),
      partial.string(),
      std::to_string(setup.timings.answer_timeout.count()),
      std::to_string(setup.timings.idle_timeout.count()),
      setup.ca_file,
      setup.allow_loopback_http ? "1" : "0",
      limit.declared ? std::to_string(*limit.declared) : std::string("-1"),
      limit.bound ? std::to_string(*limit.bound) : std::string("-1"),
      std::to_string(::getpid()),
  });
  if (!started) return Err(fmt::format("start native downloader failed: {}", started.error()));
  platform::ChildProcess child = std::move(*started);
  if (child.stdout_fd() < 0) return Err("native downloader stdout unavailable");
  if (child.stderr_fd() < 0) return Err("native downloader stderr unavailable");

  // Drained on its own thread so a full error pipe never blocks the child.
  std::future<std::string> errors = std::async(std::launch::async, pipe_reader_thread, child.take_stderr());
  auto end_early = [&](std::string text, bool remove_output) {
    child.kill();
    (void)child.wait();  // reaped, so nothing writes the files afterwards
    remove_unless_held(partial);
    if (remove_output) remove_quietly(output);
    errors.wait();
    return Err(std::move(text));
  };

  if (progress) progress(0, std::nullopt);
  const int out_fd = child.stdout_fd();
  OutputLineReader reader(out_fd);
  // The speed is watched from the first progress line on, which the helper
  // writes once the answer arrived; the wait for the answer has its own bound.
  std::optional<LowSpeedWatch> watch;
  uint64_t written = 0;
  std::optional<uint64_t> oversize;
  bool beyond_bound = false;
  bool held = false;
  const auto deadline = limit.time_bound ? std::optional(SteadyClock::now() + *limit.time_bound) : std::nullopt;
  for (;;) {
    if (stopped(stop)) return end_early("download cancelled", true);
    if (deadline && SteadyClock::now() >= *deadline) {
      return end_early(limit.past_time_bound ? limit.past_time_bound(*limit.time_bound)
                                             : fmt::format("download took longer than {} minutes",
                                                           bound_minutes_text(*limit.time_bound)),
                       false);
    }
    auto outcome = reader.read_line(setup.timings.stop_poll);
    if (outcome.kind == OutputLineReader::Kind::End) break;
    if (outcome.kind == OutputLineReader::Kind::Error) {
      return end_early(fmt::format("native downloader output failed: {}", outcome.text), false);
    }
    if (outcome.kind == OutputLineReader::Kind::Line) {
      if (stopped(stop)) return end_early("download cancelled", true);
      if (auto report = parse_progress_line(outcome.text)) {
        written = report->first;
        if (!watch) watch.emplace(setup.timings.low_speed_floor, setup.timings.low_speed_span);
        if (progress) progress(report->first, report->second);
      } else if (auto over = parse_oversize_line(outcome.text)) {
        oversize = over->first;
      } else if (parse_beyond_bound_line(outcome.text)) {
        beyond_bound = true;
      } else if (outcome.text == "HELD") {
        held = true;
      }
    }
    // Judged only with every line read: lines waiting in the pipe while this
    // thread was held up are bytes that did arrive.
    if (watch && reader.caught_up() && watch->too_slow(SteadyClock::now(), written)) {
      return end_early(too_slow_text(setup.timings), false);
    }
  }
  auto code = child.wait();
  const std::string error_text = errors.get();
  if (!code) {
    remove_unless_held(partial);
    return Err(fmt::format("native downloader wait failed: {}", code.error()));
  }
  if (stopped(stop)) {
    remove_unless_held(partial);
    remove_quietly(output);
    return Err("download cancelled");
  }
  if (*code != 0 && limit.declared && oversize) {
    remove_unless_held(partial);
    if (limit.too_large) return Err(limit.too_large(*oversize, *limit.declared));
    return Err(fmt::format("download larger than expected: {}/{}", *oversize, *limit.declared));
  }
  if (*code != 0 && limit.bound && beyond_bound) {
    remove_unless_held(partial);
    if (limit.beyond_bound) return Err(limit.beyond_bound(*limit.bound));
    return Err(fmt::format("download larger than its bound of {} bytes", *limit.bound));
  }
  if (*code != 0 && held) {
    return Err(limit.held_elsewhere.empty() ? std::string(kHeldElsewhereText) : limit.held_elsewhere);
  }
  if (*code != 0) {
    remove_unless_held(partial);
    const int signal = child.terminating_signal();
    return Err(fmt::format("native downloader failed: {}", signal ? killed_by(signal) : last_line(error_text)));
  }
  return {};
}

uint8_t download_percent(uint64_t written, std::optional<uint64_t> total) {
  if (total && *total > 0) {
    const unsigned __int128 product = static_cast<unsigned __int128>(written) * 95u;
    const uint64_t saturated = product > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(product);
    return static_cast<uint8_t>(std::min<uint64_t>(95, saturated / *total));
  }
  return written > 0 ? 10 : 0;
}

}  // namespace dz::downloads
