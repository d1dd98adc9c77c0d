/*
 * Delivers data chunks for a firmware transfer, hiding reopens and path changes from the caller.
 * write_legacy_data_report builds a report, has ensure_active supply an open channel, and sends it
 * with write_once; on failure it either reopens the same path or drops the channel so that the
 * next candidate is opened. The writer object carries the state between calls: the open channel,
 * the position in the path list, the count of good writes and the failures since the last one. A
 * chunk is repeated until it succeeds or a limit is reached, so chunks go out in the caller's
 * order.
 */
#include "upgrade_service/legacy_ota_writer.hpp"

#include <thread>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "hid_transport/hid_paths.hpp"
#include "upgrade_service/progress_event.hpp"

namespace dz::upgrade {

using hid_transport::hid_collection_index;
using hid_transport::short_hid_path;

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// The list can reach 12 entries, and at that size write_legacy_data_report gives up. Failed opens
// and failed writes share the list, so both count.
constexpr size_t kMaxFailures = 11;

std::string joined(const std::vector<std::string>& texts, std::string_view none) {
  if (texts.empty()) return std::string(none);
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : "; ") + t;
  return out;
}

// Does nothing while a channel is open. Otherwise it goes on from w.next, which survives between
// calls, so after a failed write the path behind the failed one is tried first. When the list runs
// out it sleeps and starts again at the front.
Status ensure_active(LegacyOtaDataWriter& w) {
  if (w.active) return {};
  ota_log(fmt::format("legacy ota data ensure active: next={} total={} errors={}", w.next, w.paths.size(),
                      w.failures.size()));
  const auto deadline = SteadyClock::now() + w.timings.data_open_rounds;
  int round = 0;
  for (;;) {
    while (w.next < w.paths.size()) {
      // next moves on before the open, so a path that fails is not tried again in the same pass.
      const std::string path = w.paths[w.next++];
      ota_log(fmt::format("legacy ota data open start: {}", short_hid_path(path)));
      auto opened = open_hid_with_timeout(path, w.timings.data_open);
      if (!opened) {
        ota_log(fmt::format("legacy ota data open failed: {}: {}", short_hid_path(path), opened.error()));
        if (w.failures.size() <= kMaxFailures) w.failures.push_back(fmt::format("{}: {}", short_hid_path(path), opened.error()));
        continue;
      }
      if (round > 0) ota_log(fmt::format("legacy ota data open recovered: round={} path={}", round, short_hid_path(path)));
      ota_log(fmt::format("legacy ota data open ok: {}", short_hid_path(path)));
      w.active = std::move(*opened);
      return {};
    }
    // The deadline is tested between passes, not between paths, so a pass that has begun runs to
    // its end. An empty list fails at once, as no retry could help it.
    if (w.paths.empty() || SteadyClock::now() >= deadline) {
      return Err(fmt::format("open_data_channel_failed: {} (next={} total={} retry_ms={})",
                             joined(w.failures, "no candidate data path"), w.next, w.paths.size(),
                             w.timings.data_open_rounds.count()));
    }
    ++round;
    ota_log(fmt::format("legacy ota data open retry: round={} wait_ms={} next=0 total={}", round,
                        w.timings.data_open_retry.count(), w.paths.size()));
    std::this_thread::sleep_for(w.timings.data_open_retry);
    w.next = 0;
  }
}

// Any text containing WriteFile or blocking failed counts, whatever error code follows. The plain
// short write text from write_once contains neither marker of its own.
bool is_backpressure(std::string_view f) {
  for (std::string_view marker : {"blocking failed: 31", "blocking failed: 995", "blocking failed: 433",
                                  "WriteFile failed: 31", "WriteFile failed: 995", "WriteFile failed: 433",
                                  "WriteFile timed out", "WriteFile", "blocking failed"}) {
    if (f.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

// One write of the built report on the active channel: empty on success.
std::optional<std::string> write_once(LegacyOtaDataWriter& w, const std::vector<uint8_t>& report) {
  LegacyOtaChannel& ch = *w.active;
  // Made only for a failure text: a successful write costs no string.
  const auto shown = [&] { return short_hid_path(ch.path); };
  // The session being high-speed is not enough: the channel actually open must also take reports
  // of 1000 bytes or more, since a fallback path may be smaller.
  const bool fast = w.high_speed && ch.output_report_length >= 1000;
  auto written = fast ? hid_write_report(ch, report, w.timings.high_speed_write_ms, false)
                      : hid_write_report(ch, report, w.timings.data_write_ms, true);
  if (written) {
    // A write that took fewer bytes than the report is a failure, although the call itself
    // succeeded.
    if (*written >= report.size()) return std::nullopt;
    return fmt::format("write_data_failed {}: short write {}/{}", shown(), *written, report.size());
  }
  // A failed report of up to 63 bytes gets a second try, zero-filled to 64: a 10-byte report gains
  // 54 zeros. Longer ones have nothing to gain from this and would not fit the buffer with room to
  // pad.
  if (report.size() > 63) return fmt::format("write_data_failed {}: {}", shown(), written.error());
  std::vector<uint8_t> padded(64, 0);
  std::copy(report.begin(), report.end(), padded.begin());
  auto second = hid_write_report(ch, padded, w.timings.data_write_ms, true);
  if (second) {
    if (*second >= padded.size()) return std::nullopt;
    return fmt::format("write_data_failed {}: short padded write {}/{}; first error: {}", shown(), *second, padded.size(),
                       written.error());
  }
  return fmt::format("write_data_failed {}: {}; short packet error: {}", shown(), written.error(), second.error());
}

}  // namespace

// Returns the path that took the chunk, which may differ from the previous call's. The error is
// final: either no path could be opened or too many failures came in a row.
Result<std::string> write_legacy_data_report(LegacyOtaDataWriter& w, std::span<const uint8_t> chunk, bool framed) {
  const auto started = SteadyClock::now();
  int retry = 0;
  for (;;) {
    if (auto ready = ensure_active(w); !ready) return Err(std::move(ready.error()));
    // writes advances on success alone, so all retries of a chunk log the same index.
    const uint64_t index = w.writes + 1;
    if (w.failures.size() > kMaxFailures) {
      return Err(fmt::format("write_data_failed: too many consecutive data write errors: {}", joined(w.failures, "")));
    }
    const bool logged = index < 5 || index % 512 == 0;
    std::optional<std::string> failure;
    auto report = data_report(chunk, framed);
    if (logged) {
      ota_log(fmt::format("legacy ota data write start: index={} path={} payload_len={} report_len={}", index,
                          short_hid_path(w.active->path), chunk.size(), chunk.size() + 1 + (framed ? 2 : 0)));
    }
    if (!report) failure = report.error();
    else failure = write_once(w, *report);
    if (!failure) {
      ++w.writes;
      // Clearing the list here is what makes the limit count consecutive failures rather than
      // failures over the whole transfer.
      w.failures.clear();
      if (logged) {
        ota_log(fmt::format("legacy ota data write ok: index={} path={} payload_len={}", index,
                            short_hid_path(w.active->path), chunk.size()));
      }
      return w.active->path;
    }

    // A copy is needed because active is reset below while the path is still used for reopening
    // and logging.
    const std::string path = w.active->path;
    const bool high_speed_collection = chunk.size() >= 900 && hid_collection_index(path) == 4u;
    const auto elapsed = [&] { return SteadyClock::now() - started; };
    // Backpressure on a large collection 4 write is answered by reopening the same path, without
    // recording a failure or moving next. The limit runs from the start of this call, so all
    // retries of one chunk share it.
    if (high_speed_collection && is_backpressure(*failure) && elapsed() < w.timings.backpressure_limit) {
      ++retry;
      if (retry < 5 || retry % 20 == 0) {
        ota_log(fmt::format("legacy ota high-speed write backpressure: index={} retry={} path={} err={}", index, retry,
                            short_hid_path(path), *failure));
      }
      w.active.reset();
      if (retry == 1 || retry % 8 == 0) {
        ota_log(fmt::format("legacy ota high-speed reopen same data path: index={} retry={} path={}", index, retry,
                            short_hid_path(path)));
      }
      // Keeps trying to reopen until it works or the limit passes. In the latter case active stays
      // empty and control falls through to the ordinary failure handling below.
      while (elapsed() < w.timings.backpressure_limit) {
        auto reopened = open_hid_with_timeout(path, w.timings.reopen_open);
        if (reopened) {
          w.active = std::move(*reopened);
          break;
        }
        if (retry < 5 || retry % 20 == 0) {
          ota_log(fmt::format("legacy ota high-speed reopen pending: path={} err={}", short_hid_path(path),
                              reopened.error()));
        }
        std::this_thread::sleep_for(w.timings.reopen_pause);
      }
      if (w.active) {
        // The reopened channel gets a moment to settle, then the loop sends the whole chunk again;
        // ensure_active returns at once because active is set.
        std::this_thread::sleep_for(w.timings.reopen_settle);
        continue;
      }
    } else if (high_speed_collection) {
      ota_log(fmt::format("legacy ota high-speed write not retried: index={} elapsed_ms={} err={}", index,
                          duration_cast<milliseconds>(elapsed()).count(), *failure));
    }
    ota_log(fmt::format("legacy ota data write failed: path={} err={}", short_hid_path(path), *failure));
    w.failures.push_back(*failure);
    // With no active channel, the next pass makes ensure_active open another candidate for the
    // same chunk.
    w.active.reset();
  }
}

}  // namespace dz::upgrade
