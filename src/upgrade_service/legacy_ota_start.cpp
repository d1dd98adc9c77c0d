/*
 * Gets a device to answer a start report with a ready event and hands the opened channels to the
 * caller in a LegacyOtaReady. The session's high_speed flag picks the way. The normal start clears
 * old events from its channels, writes one report and waits once, and a failure there ends it,
 * apart from a reader that won't open. The high-speed window instead makes passes over several
 * candidate paths, reopening channels for each one, until a ready arrives, a device refuses or the
 * window closes. Both accept status 1 alone as consent, and both report failures as text that
 * begins with a fixed marker word.
 */
#include "upgrade_service/legacy_ota_start.hpp"

#include <algorithm>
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

uint64_t ms_since(SteadyClock::time_point t0) {
  return static_cast<uint64_t>(duration_cast<milliseconds>(SteadyClock::now() - t0).count());
}

// The pointers refer to the vector's own elements, so they hold only until it grows, loses an
// element or is destroyed. Both callers take them once the last reader is open and finish waiting
// before they move the vector.
std::vector<LegacyOtaChannel*> pointers(std::vector<LegacyOtaChannel>& channels) {
  std::vector<LegacyOtaChannel*> out;
  for (auto& c : channels) out.push_back(&c);
  return out;
}

// Reads and discards events until the span is over, even when the channel is quiet, so each
// drained channel costs the full span. A read error ends it early and is passed on.
Status drain(LegacyOtaChannel& channel, milliseconds span) {
  const auto end = SteadyClock::now() + span;
  while (SteadyClock::now() < end) {
    auto read = read_legacy_ota_event(channel, 1);
    if (!read) return Err(std::move(read.error()));
  }
  return {};
}

// The order matters: open all channels, drain them, then write. The readers must be open before
// the report goes out, since the ready may arrive on any of them.
Result<LegacyOtaReady> normal_start(const LegacyOtaSession& s, const UpgradeTimings& timings) {
  auto command = open_hid_with_timeout(s.command_path, timings.command_open);
  if (!command) return Err(fmt::format("open_command_channel_failed: {}", command.error()));
  ota_log(fmt::format("legacy ota command open: path={}", short_hid_path(s.command_path)));

  std::vector<LegacyOtaChannel> events;
  for (const auto& p : s.related_paths) {
    // The command channel is already open and is handed to the wait by itself, so a second handle
    // on its path is not needed.
    if (p == s.command_path) continue;
    auto opened = open_hid_with_timeout(p, timings.reader_open);
    // A reader that fails to open is skipped, because the command channel and the other readers
    // can still deliver the ready.
    if (!opened) {
      ota_log(fmt::format("legacy ota reader open skipped: {}: {}", short_hid_path(p), opened.error()));
      continue;
    }
    events.push_back(std::move(*opened));
  }

  ota_log("legacy ota command drain start");
  // An event left from an earlier run would otherwise be taken for the answer to the report
  // written below. Unlike a failed open, a failed drain aborts the start.
  if (auto drained = drain(*command, timings.drain); !drained) return Err(std::move(drained.error()));
  for (auto& e : events) {
    if (auto drained = drain(e, timings.drain); !drained) return Err(std::move(drained.error()));
  }
  std::vector<std::string> reader_paths;
  for (const auto& e : events) reader_paths.push_back(e.path);
  ota_log(fmt::format("legacy ota command drain done: readers={}", join_short(reader_paths)));
  // Taken after the opens and drains, so ready_ms covers just the write and the wait.
  const auto t0 = SteadyClock::now();

  ota_log(fmt::format("legacy ota command write start: path={} ota_index={} target_map=0x{:02x} parallel={}",
                      short_hid_path(s.command_path), s.ota_index, s.target_map, s.parallel));
  // Parallel mode wins over ota_index: its report names the targets by bit map, the other names a
  // single index.
  auto report = s.parallel ? parallel_start_report(s.target_map) : start_report(s.ota_index);
  auto written = hid_write_report(*command, report, timings.start_write_ms, true);
  if (!written) return Err(fmt::format("write_command_failed: {}", written.error()));
  if (*written < report.size()) {
    return Err(fmt::format("write_command_failed: short {}command write {}/{}", s.parallel ? "parallel " : "",
                           *written, report.size()));
  }
  ota_log("legacy ota command write done");
  ota_log("legacy ota wait ready start");

  auto extras = pointers(events);
  // Relayed and parallel starts use the tolerant wait; a direct start to index 0 uses the plain
  // one.
  const bool relay = s.ota_index != 0 || s.parallel;
  const uint8_t kind = s.parallel ? kEventParallelReady : kEventReady;
  auto ready = relay ? wait_legacy_ota_event_tolerant(*command, extras, kind, timings.ready_wait, timings)
                     : wait_legacy_ota_event(*command, extras, kind, timings.ready_wait, timings);
  if (!ready) return Err(fmt::format("wait_ready_timeout: {}", ready.error()));
  const uint64_t ready_ms = ms_since(t0);
  if (ready->event.status != 1) return Err("ready_rejected: device refused OTA mode");
  if (s.parallel) {
    uint8_t success = ready->event.success_map.value_or(0), fail = ready->event.fail_map.value_or(0);
    // Every requested bit must be in the success map and no fail bit may be set. Requested 0x0B
    // with success 0x03 leaves 0x08, so the start is rejected. An absent map counts as 0, so a
    // missing success map rejects any nonzero request. Extra success bits do no harm.
    if ((s.target_map & ~success) != 0 || fail != 0) {
      return Err(fmt::format("ready_rejected: parallel target map incomplete requested=0x{:02x} success=0x{:02x} "
                             "fail=0x{:02x}",
                             s.target_map, success, fail));
    }
  }
  LegacyOtaReady out{ready->event, ready_ms, std::move(*command), {}, ready->path, std::nullopt};
  // A direct RX USB start in usb_mode 1 with packets of at least 1000 bytes keeps its collection 4
  // reader apart for the data phase: 1020 qualifies, 512 or an absent length does not. If that
  // reader was not opened, retained_data_channel stays empty.
  if (s.ota_index == 0 && s.source == "RX USB" && ready->event.usb_mode == 1 &&
      ready->event.packet_len.value_or(0) >= 1000) {
    auto col4 = std::find_if(events.begin(), events.end(), [](const auto& c) { return hid_collection_index(c.path) == 4u; });
    if (col4 != events.end()) {
      ota_log(fmt::format("legacy ota retained RX data reader for data transfer: {}", short_hid_path(col4->path)));
      out.retained_data_channel = std::move(*col4);
      // The slot was just moved from, so it must leave the list before the list goes to the
      // caller. Erasing also invalidates the pointers in extras, which are no longer used here.
      events.erase(col4);
    }
  }
  out.event_channels = std::move(events);
  return out;
}

// Each pass tries the candidates in turn: open, open readers, write, wait. Failures are kept in
// last_error and the next candidate follows, while a refusal by the device returns at once.
Result<LegacyOtaReady> high_speed_window(const LegacyOtaSession& s, EventSink* sink,
                                         const std::optional<std::string>& request_id,
                                         const UpgradeTimings& timings) {
  const auto window_end = SteadyClock::now() + timings.window;
  auto left = [&] { return duration_cast<milliseconds>(window_end - SteadyClock::now()); };
  auto is_col = [](const std::string& p, uint32_t n) { return hid_collection_index(p) == n; };

  // Collection 3 is the preferred command path, whether derived from the session's path, the path
  // itself or found among the related ones. The full list is used just when none of these exists.
  std::vector<std::string> commands;
  if (auto r = related_hid_path(s.command_path, 3)) push_unique(commands, *r);
  if (is_col(s.command_path, 3)) push_unique(commands, s.command_path);
  for (const auto& p : s.related_paths) {
    if (is_col(p, 3)) push_unique(commands, p);
  }
  if (commands.empty()) {
    push_unique(commands, s.command_path);
    for (const auto& p : s.related_paths) push_unique(commands, p);
  }
  ota_log(fmt::format("legacy ota fast-window command candidates: {}", join_short(commands)));

  // Readers on which the ready may arrive, with collections 3, 1 and 2 first. Collection 4 is left
  // out.
  std::vector<std::string> auto_ready;
  for (uint32_t n : {3u, 1u, 2u}) {
    if (auto r = related_hid_path(s.command_path, n)) push_unique(auto_ready, *r);
  }
  if (!is_col(s.command_path, 4)) push_unique(auto_ready, s.command_path);
  for (const auto& p : s.related_paths) {
    if (!is_col(p, 4)) push_unique(auto_ready, p);
  }
  ota_log(fmt::format("legacy ota fast-window auto-ready candidates: {}", join_short(auto_ready)));
  ota_log("legacy ota fast-window command-first start");

  int attempt = 0;
  std::string last_error;
  // True when a line should be logged: passes 1 to 4, then 20, 40 and so on. The count is of
  // passes, not of candidates.
  auto thinned = [&] { return attempt < 5 || attempt % 20 == 0; };
  while (SteadyClock::now() < window_end) {
    ++attempt;
    for (const auto& candidate : commands) {
      if (SteadyClock::now() >= window_end) break;
      auto command = open_hid_with_timeout(candidate, std::min(left(), timings.window_command_open));
      if (!command) {
        last_error = fmt::format("open_command_channel_failed: {}: {}", short_hid_path(candidate), command.error());
        continue;
      }
      // Set before the readers open, so ready_ms includes that time here. It restarts for each
      // candidate, and with it the erase percent and the seconds shown.
      const auto t0 = SteadyClock::now();
      std::vector<LegacyOtaChannel> events;
      for (const auto& p : auto_ready) {
        if (p == candidate || is_col(p, 4)) continue;
        if (SteadyClock::now() >= window_end) break;
        auto opened = open_hid_with_timeout(p, std::min(left(), timings.window_reader_open));
        if (!opened) {
          ota_log(fmt::format("legacy ota fast-window reader open skipped: {}: {}", short_hid_path(p), opened.error()));
          continue;
        }
        events.push_back(std::move(*opened));
      }
      if (thinned()) {
        ota_log(fmt::format("legacy ota fast-window command write start: attempt={} path={} ota_index={}", attempt,
                            short_hid_path(candidate), s.ota_index));
      }
      // Nothing is drained first, so a ready that arrives before the write is accepted too.
      auto report = window_start_report(s.ota_index);
      auto written = hid_write_report(*command, report, timings.window_write_ms, false);
      if (!written || *written < report.size()) {
        std::string e = written ? fmt::format("short command write {}/{}", *written, report.size()) : written.error();
        last_error = fmt::format("write_command_failed: {}: {}", short_hid_path(candidate), e);
        continue;
      }
      const auto ready_end = SteadyClock::now() + timings.window_ready;
      auto next_progress = t0 + timings.erase_progress_first;
      auto next_log = t0 + timings.erase_log_every;
      std::optional<std::string> slice_error;
      auto extras = pointers(events);
      // Waiting in slices leaves room for progress and log output between them. Any error from a
      // slice, not just a timeout, is noted and the wait goes on until ready_end.
      while (SteadyClock::now() < ready_end) {
        auto slice = std::min(timings.window_slice, duration_cast<milliseconds>(ready_end - SteadyClock::now()));
        auto ready = wait_legacy_ota_event_tolerant(*command, extras, kEventReady, slice, timings);
        if (ready) {
          const auto& e = ready->event;
          // A refusal ends the whole window; the remaining candidates are not tried.
          if (e.status != 1) {
            return Err(fmt::format("ready_rejected: status=0x{:02x} usb_mode={} packet_len={}", e.status,
                                   some_text(e.usb_mode), some_text(e.packet_len)));
          }
          const uint64_t ready_ms = ms_since(t0);
          ota_log(fmt::format("legacy ota fast-window ready: attempt={} ready_ms={} path={} usb_mode={} packet_len={}",
                              attempt, ready_ms, short_hid_path(ready->path), some_text(e.usb_mode),
                              some_text(e.packet_len)));
          return LegacyOtaReady{e, ready_ms, std::move(*command), std::move(events), ready->path, std::nullopt};
        }
        slice_error = ready.error();
        const auto now = SteadyClock::now();
        const uint64_t elapsed = ms_since(t0);
        if (now >= next_progress) {
          emit_upgrade_progress(sink, request_id, erase_progress_percent(elapsed),
                                fmt::format("设备正在擦除旧固件（已等待 {} 秒）", elapsed / 1000), std::nullopt,
                                std::nullopt);
          // Counted from now rather than from the last due time, so a long slice delays the next
          // event instead of causing a burst.
          next_progress = now + timings.erase_progress_every;
        }
        if (now >= next_log) {
          ota_log(fmt::format("legacy ota fast-window erase wait: elapsed_ms={}", elapsed));
          next_log = now + timings.erase_log_every;
        }
      }
      last_error = fmt::format("wait_ready_timeout: {}: {}", short_hid_path(candidate),
                               slice_error.value_or(std::string(kWaitTimeoutText)));
    }
    if (thinned()) ota_log(fmt::format("legacy ota fast-window pending: attempt={} err={}", attempt, last_error));
    // Keeps the loop from spinning when every candidate fails at once, for example while the paths
    // are gone.
    std::this_thread::sleep_for(timings.window_pass_pause);
  }
  return Err(fmt::format("high_speed_window_missed: {}", last_error));
}

}  // namespace

// Integer division rounds down: 21000 ms gives 2 + 13 = 15, and 41999 ms still gives 27.
uint8_t erase_progress_percent(uint64_t elapsed_ms) {
  // From 42 s on the share is whole, so the product never overflows.
  return static_cast<uint8_t>(2 + std::min<uint64_t>(elapsed_ms, 42000) * 26 / 42000);
}

// The sink and request id serve the high-speed window alone; the normal start emits no progress
// events.
Result<LegacyOtaReady> legacy_ota_start(const LegacyOtaSession& session, EventSink* sink,
                                        const std::optional<std::string>& request_id, const UpgradeTimings& timings) {
  if (session.high_speed) return high_speed_window(session, sink, request_id, timings);
  return normal_start(session, timings);
}

}  // namespace dz::upgrade
