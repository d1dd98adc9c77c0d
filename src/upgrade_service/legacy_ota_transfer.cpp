/*
 * Sends one firmware payload to a device over HID collections and reports how the transfer went.
 * legacy_ota_transfer tries command paths in turn: it runs legacy_ota_start and hands the ready
 * result to transfer_proper, which fixes chunk sizes with plan_legacy_data, picks and orders the
 * data paths, and writes zero-padded chunks through a LegacyOtaDataWriter while it polls for pause
 * and finish events. The plan has to come first, since path choice, settle times and padding
 * depend on it. Failures travel back as text, and the outer loop reads that text to decide whether
 * to try the next command path.
 */
#include "upgrade_service/legacy_ota_transfer.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <thread>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "hid_transport/hid_paths.hpp"
#include "upgrade_service/legacy_ota_start.hpp"
#include "upgrade_service/legacy_ota_writer.hpp"
#include "upgrade_service/progress_event.hpp"

namespace dz::upgrade {

using hid_transport::hid_collection_index;
using hid_transport::short_hid_path;

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Dividing kMax by a tests for overflow before the product is formed; the a != 0 check keeps that
// division defined.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}

// A block of 0 means no padding. Otherwise the value grows to the next multiple, so 1000 with
// block 237 leaves a rest of 52, adds 185 and gives 1185. A result that would not fit becomes
// kMax.
uint64_t round_up(uint64_t value, uint64_t block) {
  if (block == 0) return value;
  uint64_t rest = value % block;
  if (rest == 0) return value;
  uint64_t add = block - rest;
  return value > kMax - add ? kMax : value + add;
}

// A path's rank is the position of its collection index in order. A path that matches no entry
// gets order.size(), so it sorts behind the listed ones, and the stable sort keeps the caller's
// preference among equals.
void stable_by_rank(std::vector<std::string>& paths, std::initializer_list<uint32_t> order) {
  auto rank = [&](const std::string& p) {
    auto c = hid_collection_index(p);
    size_t i = 0;
    for (uint32_t n : order) {
      if (c == n) return i;
      ++i;
    }
    return i;
  };
  std::stable_sort(paths.begin(), paths.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
}

// Bits of requested that are absent from the success map make the result incomplete, and so does
// any fail bit, even one outside requested. With requested 0x07 and success 0x03, bit 0x04 is left
// over. A map the event lacks counts as 0. The text is built in either case; callers use it when
// incomplete is set.
std::string parallel_incomplete(uint8_t requested, const LegacyOtaEvent& e, bool& incomplete) {
  uint8_t success = e.success_map.value_or(0), fail = e.fail_map.value_or(0);
  incomplete = (requested & ~success) != 0 || fail != 0;
  return fmt::format("finish_failed: parallel target map incomplete requested=0x{:02x} success=0x{:02x} fail=0x{:02x}",
                     requested, success, fail);
}

// The transfer after an accepted ready.
Result<LegacyOtaTransferReport> transfer_proper(const LegacyOtaSession& s, LegacyOtaReady ready,
                                                std::span<const uint8_t> payload, EventSink* sink,
                                                const std::optional<std::string>& request_id,
                                                const UpgradeTimings& timings) {
  const uint64_t total = payload.size();
  const LegacyOtaEvent& re = ready.ready_event;
  const bool relay = s.ota_index != 0 || s.parallel;
  const uint8_t finish_kind = s.parallel ? kEventParallelFinish : kEventFinish;
  const LegacyOtaDataPlan plan = plan_legacy_data(s, re, total);

  ota_log(fmt::format(
      "legacy ota ready: source={} ota_index={} target_map=0x{:02x} parallel={} ready_path={} ready_ms={} proto={} "
      "usb_mode={} packet_len={} ready_ota_index={} flags={} success_map={} fail_map={} ready_target_map={} "
      "fallback_len={} selected_len={} chunk_len={} framed={} relay_framed={}",
      s.source, s.ota_index, s.target_map, s.parallel, short_hid_path(ready.ready_path), ready.ready_ms,
      some_text(re.proto), some_text(re.usb_mode), some_text(re.packet_len), some_text(re.ready_ota_index),
      some_text(re.flags), some_text(re.success_map), some_text(re.fail_map), some_text(re.target_map), s.fallback_len,
      plan.selected_len, plan.chunk_len, plan.framed, plan.relay_framed));

  // This is the percent at which the data phase starts; data_percent spreads the chunks from here
  // up to 95. A high-speed session that needed 5000 ms or more to become ready starts at 30, any
  // other at 5.
  const uint64_t base = (s.high_speed && ready.ready_ms >= 5000) ? 30 : 5;
  if (s.ota_index == 0) {
    if (s.source == "RX USB" && plan.selected_len >= 1000 && !plan.framed) {
      const uint64_t target = static_cast<uint64_t>(timings.v1_settle_target.count());
      // Time already spent reaching ready counts towards the settle target, so the sleep covers
      // just the rest: with a target of 8000 ms and ready after 3000 ms it waits 5000 ms. A slower
      // ready skips the wait, and the check also keeps the unsigned subtraction from wrapping.
      if (ready.ready_ms < target) {
        const uint64_t wait_ms = target - ready.ready_ms;
        ota_log(fmt::format("legacy ota v1 high-speed settle before data: ready_ms={} wait_ms={}", ready.ready_ms, wait_ms));
        emit_upgrade_progress(sink, request_id, static_cast<uint8_t>(base), "等待设备准备接收", 0, total);
        std::this_thread::sleep_for(milliseconds(wait_ms));
      }
    } else if (plan.selected_len >= 1000 && plan.framed) {
      // Unlike the unframed case above, this settle is slept in full, however long ready took.
      ota_log(fmt::format("legacy ota high-speed ready-to-data settle: ready_ms={} wait_ms={}", ready.ready_ms,
                          timings.framed_settle.count()));
      std::this_thread::sleep_for(timings.framed_settle);
    }
  }
  emit_upgrade_progress(sink, request_id, static_cast<uint8_t>(base), "正在写入固件", 0, total);

  // Data paths.
  std::vector<std::string> paths = s.data_paths;
  // The command path is a data candidate too, so a session without data paths of its own still has
  // one to write to.
  push_unique(paths, ready.command_channel.path);
  if (s.rx_stable) {
    std::erase_if(paths, [](const auto& p) { return hid_collection_index(p) == 4u; });
    // The command path is added again because the erase above drops it when it is itself on
    // collection 4. In that case it ranks behind collections 3, 1 and 2.
    push_unique(paths, ready.command_channel.path);
    order_ota_paths_by_collection(paths);
  } else if (plan.selected_len >= 1000 && (plan.relay_framed || s.ota_index == 0)) {
    order_transfer_paths(paths);
    // Once a collection 4 path exists, the others are dropped, so large reports do not fall back
    // to them. Without one the whole ordered list stays, so this step cannot empty it.
    if (std::any_of(paths.begin(), paths.end(), [](const auto& p) { return hid_collection_index(p) == 4u; })) {
      std::erase_if(paths, [](const auto& p) { return hid_collection_index(p) != 4u; });
    }
  } else if (s.ota_index == 0 && plan.selected_len < 64) {
    order_ota_paths_by_collection(paths);
  }
  ota_log(fmt::format("legacy ota data paths selected: {}", join_short(paths)));

  LegacyOtaDataWriter writer;
  writer.paths = paths;
  writer.high_speed = s.ota_index == 0 && plan.selected_len >= 1000;
  writer.timings = timings;
  std::vector<LegacyOtaChannel> events = std::move(ready.event_channels);
  // A reader kept open from before ready has two possible uses. With small reports on index 0 it
  // joins the event sources; otherwise it becomes the writer's active channel, and the first write
  // goes out on it without opening a path from the list.
  if (ready.retained_data_channel) {
    if (s.ota_index == 0 && plan.selected_len < 1000) {
      ota_log(fmt::format("legacy ota keep pre-ready reader for events: {}", short_hid_path(ready.retained_data_channel->path)));
      events.push_back(std::move(*ready.retained_data_channel));
    } else {
      ota_log(fmt::format("legacy ota data reuse open reader: {}", short_hid_path(ready.retained_data_channel->path)));
      writer.active = std::move(*ready.retained_data_channel);
    }
    // Moving the channel out leaves the optional engaged, so it is cleared explicitly.
    ready.retained_data_channel.reset();
  }
  // These pointers refer to elements of events, so events must not grow or shrink from here on.
  // That is why the retained channel is added before this point.
  std::vector<LegacyOtaChannel*> extras;
  for (auto& e : events) extras.push_back(&e);

  if (plan.wire_bytes != total) {
    ota_log(fmt::format("legacy ota wire padding: payload_bytes={} wire_bytes={} packet_len={} relay_framed={}", total,
                        plan.wire_bytes, plan.chunk_len, plan.relay_framed));
  }

  LegacyOtaTransferReport report{plan.selected_len, ready.ready_ms, ready.ready_path, ready.command_channel.path,
                                 std::nullopt};
  // The data limit and the rate count from here, so the settle sleeps above are not charged to
  // them, while the header settle and flow-control pauses below are.
  const auto data_start = SteadyClock::now();
  uint64_t offset = 0;
  std::vector<uint8_t> chunk;
  // Writes the next length wire bytes. The chunk starts as zeros and payload is copied over its
  // front, so what lies past the payload goes out as zero padding. With 1000 payload bytes and
  // 1185 wire bytes, the chunk at offset 948 carries 52 payload bytes and 185 zeros. A failed
  // write leaves offset unchanged.
  auto write_chunk = [&](uint64_t length) -> Status {
    chunk.assign(length, 0);
    if (offset < total) {
      uint64_t have = std::min(length, total - offset);
      std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(offset), have, chunk.begin());
    }
    auto path = write_legacy_data_report(writer, chunk, plan.framed);
    if (!path) return Err(std::move(path.error()));
    offset += length;
    report.data_path = std::move(*path);
    if (!report.first_write_ms) {
      report.first_write_ms = static_cast<uint64_t>(duration_cast<milliseconds>(SteadyClock::now() - data_start).count());
    }
    // offset counts wire bytes and can pass total within the padding, so progress is capped at the
    // payload size.
    uint64_t sent = std::min(offset, total);
    emit_upgrade_progress(sink, request_id, data_percent(base, sent, total), "正在写入固件", sent, total);
    return {};
  };
  auto over_limit = [&] { return SteadyClock::now() - data_start > timings.data_limit; };
  const std::string timeout_text = transfer_timeout_text(timings.data_limit);

  bool finished_early = false;
  // An empty payload skips the data phase and goes straight to the wait for the finish event.
  if (total > 0 && plan.chunk_len > 0) {
    uint64_t first = std::min(plan.chunk_len, plan.wire_bytes);
    ota_log(fmt::format("legacy ota first chunk: payload_len={} packet_payload_len={} framed={}", first,
                        plan.selected_len, plan.framed));
    if (auto w = write_chunk(first); !w) return Err(std::move(w.error()));
    if (relay) std::this_thread::sleep_for(timings.relay_chunk_pause);

    // On the index 0 high-speed path a second chunk follows the first without polling for events,
    // then the device gets time to settle. With 1020-byte chunks the pause comes at offset 2040. A
    // transfer that is complete by then skips it.
    if (s.ota_index == 0 && plan.selected_len >= 1000 && offset < plan.wire_bytes) {
      const uint64_t target = std::min(saturating_mul(plan.chunk_len, 2), plan.wire_bytes);
      while (offset < target) {
        uint64_t length = std::min(plan.chunk_len, plan.wire_bytes - offset);
        ota_log(fmt::format("legacy ota header prefill chunk: offset={} payload_len={} target={}", offset, length, target));
        if (auto w = write_chunk(length); !w) return Err(std::move(w.error()));
      }
      if (offset < plan.wire_bytes) {
        ota_log(fmt::format("legacy ota high-speed header settle: offset={} wait_ms={}", offset,
                            timings.header_settle.count()));
        std::this_thread::sleep_for(timings.header_settle);
      }
    }

    bool paused = false;
    // Every 32 full chunks the loop takes an extra pause, for example after each 32640 bytes with
    // 1020-byte chunks.
    const uint64_t block = saturating_mul(plan.chunk_len, 32);
    while (offset < plan.wire_bytes) {
      auto polled = read_legacy_ota_event(ready.command_channel, 0);
      if (!polled) return Err(std::move(polled.error()));
      std::optional<LegacyOtaEvent> event = *polled;
      // At most one event is taken per pass. The command channel has precedence, and the extras
      // are read in order until one yields an event. A read error on any of them ends the
      // transfer.
      for (size_t i = 0; !event && i < extras.size(); ++i) {
        auto other = read_legacy_ota_event(*extras[i], 0);
        if (!other) return Err(std::move(other.error()));
        event = *other;
      }
      if (event && event->kind == kEventFlowControl) {
        // Status 0xFF pauses and any other status resumes. While paused no chunk is written, but
        // the loop keeps polling, since the resume arrives as another event.
        bool now_paused = event->status == 0xFF;
        if (now_paused != paused) {
          ota_log(fmt::format("legacy ota flow control: {} at offset={}", now_paused ? "pause" : "resume", offset));
        }
        paused = now_paused;
      } else if (event && event->kind == finish_kind) {
        if (s.parallel) {
          bool incomplete = false;
          std::string text = parallel_incomplete(s.target_map, *event, incomplete);
          if (incomplete) {
            ota_log(text);
            return Err(text);
          }
        } else if (event->status == 0) {
          return Err(fmt::format("finish_failed: device reported failure while receiving firmware rx_bytes={} "
                                 "error_code={} success_map={} fail_map={}",
                                 some_text(event->rx_bytes), some_text(event->error_code),
                                 some_text(event->success_map), some_text(event->fail_map)));
        } else if (event->status != 1) {
          return Err("finish_failed: device firmware verification failed or target mismatch");
        }
        finished_early = true;
        break;
      }
      if (paused) {
        // A device that pauses and never resumes is bound by the same limit.
        if (over_limit()) return Err(timeout_text);
        std::this_thread::sleep_for(timings.pause_poll);
        continue;
      }
      // The last chunk may be shorter than chunk_len when wire_bytes is not a multiple of it, as
      // with framed data.
      uint64_t length = std::min(plan.chunk_len, plan.wire_bytes - offset);
      if (auto w = write_chunk(length); !w) return Err(std::move(w.error()));
      if (relay) std::this_thread::sleep_for(timings.relay_chunk_pause);
      if (block != 0 && offset % block == 0) std::this_thread::sleep_for(timings.block_pause);
      // Checked after the write, so the chunk that crosses the limit has already gone out when the
      // timeout is returned.
      if (over_limit()) return Err(timeout_text);
    }
  }
  // The early finish was already checked and its event consumed, so waiting for another one here
  // would be wrong.
  if (finished_early) return report;

  // At least 1 ms is assumed, so the rate below never divides by zero.
  const int64_t elapsed = std::max<int64_t>(1, duration_cast<milliseconds>(SteadyClock::now() - data_start).count());
  ota_log(fmt::format("legacy ota data transfer complete: bytes={} wire_bytes={} elapsed_ms={} rate_kib_s={:.1f} "
                      "selected_len={} data_path={}",
                      total, plan.wire_bytes, elapsed,
                      (static_cast<double>(plan.wire_bytes) / 1024.0) / (static_cast<double>(elapsed) / 1000.0),
                      plan.selected_len, short_hid_path(report.data_path)));

  // Parallel sessions count as relay here even with ota_index 0, so they use the tolerant wait
  // too.
  auto finish = relay ? wait_legacy_ota_event_tolerant(ready.command_channel, extras, finish_kind, timings.finish_wait, timings)
                      : wait_legacy_ota_event(ready.command_channel, extras, finish_kind, timings.finish_wait, timings);
  if (!finish) return Err(std::move(finish.error()));
  const LegacyOtaEvent& fe = finish->event;
  ota_log(fmt::format("legacy ota finish event: status={} rx_bytes={} error_code={} success_map={} fail_map={} "
                      "target_map={}",
                      fe.status, some_text(fe.rx_bytes), some_text(fe.error_code), some_text(fe.success_map),
                      some_text(fe.fail_map), some_text(fe.target_map)));
  if (s.parallel) {
    // The whole map must have taken the firmware; a partial finish is a failure.
    bool incomplete = false;
    std::string text = parallel_incomplete(s.target_map, fe, incomplete);
    if (incomplete) {
      ota_log(text);
      return Err(text);
    }
  } else if (fe.status != 1) {
    return Err("finish_failed: device firmware verification failed or target mismatch");
  }
  emit_upgrade_progress(sink, request_id, 100, "固件写入完成", total, total);
  return report;
}

}  // namespace

LegacyOtaDataPlan plan_legacy_data(const LegacyOtaSession& s, const LegacyOtaEvent& re, uint64_t payload_len) {
  LegacyOtaDataPlan p;
  const bool relay = s.ota_index != 0 || s.parallel;
  // A stable RX session has 63-byte reports whatever the device announced. Without an announced
  // length the session's fallback applies. For index 0, a length of 1000 or more yields 1020 only
  // together with usb_mode 1; a nonzero index needs just the length and may also go below 63.
  if (s.rx_stable) p.selected_len = 63;
  else if (!re.packet_len) p.selected_len = s.fallback_len;
  else if (s.ota_index != 0) p.selected_len = *re.packet_len >= 1000 ? 1020 : std::min<uint64_t>(*re.packet_len, 63);
  else p.selected_len = (re.usb_mode == 1 && *re.packet_len >= 1000) ? 1020 : 63;

  const bool proto2 = re.proto && *re.proto >= 2;
  // Relay framing needs all of these: a relay session, protocol 2 or later, and bit 0 of flags. A
  // missing proto or flags field turns it off.
  p.relay_framed = relay && proto2 && re.flags && (*re.flags & 1);
  p.framed = s.ota_index != 0 ? p.relay_framed : (proto2 || p.relay_framed);
  if (!p.framed) {
    p.chunk_len = p.selected_len;
  } else {
    // Two bytes of each packet go to the frame, so 1020 leaves 1018 and 63 leaves 61. The lower
    // bound of 1 keeps the chunk loop moving for tiny lengths.
    p.chunk_len = std::max<uint64_t>(p.selected_len > 2 ? p.selected_len - 2 : 0, 1);
    // 948 is four blocks of 237, the unit relay data is padded to below, so full chunks end on a
    // block boundary.
    if (p.relay_framed) p.chunk_len = std::min<uint64_t>(p.chunk_len, 948);
  }
  // Unframed data is padded to a common multiple of the chunk length and 1536, so the last chunk
  // is full as well: 32256 for 63-byte chunks, 130560 for 1020-byte ones. Direct framed data is
  // not padded. The zero test keeps a chunk length of 0 out of the lcm.
  uint64_t block = 0;
  if (p.relay_framed) block = 237;
  else if (payload_len == 0 || p.chunk_len == 0 || p.framed) block = 0;
  else block = std::lcm(p.chunk_len, uint64_t{1536});
  p.wire_bytes = round_up(payload_len, block);
  return p;
}

// The result stops at 95, which leaves 100 for the confirmed finish. With base 5, half the bytes
// give 5 + 45 = 50. base must not exceed 95, because the span is unsigned.
uint8_t data_percent(uint64_t base, uint64_t sent, uint64_t total) {
  const uint64_t span = 95 - base;
  if (total == 0) return static_cast<uint8_t>(base + span);
  return static_cast<uint8_t>(base + std::min(span, saturating_mul(sent, span) / total));
}

void order_ota_paths_by_collection(std::vector<std::string>& paths) { stable_by_rank(paths, {3, 1, 2}); }
void order_transfer_paths(std::vector<std::string>& paths) { stable_by_rank(paths, {4, 3, 1, 2}); }

// Whole seconds print without a fraction, so 180000 ms gives 180 and 1500 ms gives 1.5.
std::string transfer_timeout_text(std::chrono::milliseconds limit) {
  const std::string seconds = limit.count() % 1000 == 0 ? fmt::format("{}", limit.count() / 1000)
                                                        : fmt::format("{}", static_cast<double>(limit.count()) / 1000.0);
  return fmt::format("transfer_timeout: firmware data transfer exceeded {}s", seconds);
}

Result<LegacyOtaTransferReport> legacy_ota_transfer(const LegacyOtaSession& session, std::span<const uint8_t> payload,
                                                    EventSink* sink, const std::optional<std::string>& request_id,
                                                    const UpgradeTimings& timings) {
  std::vector<std::string> candidates{session.command_path};
  // A high-speed session stays on its own command path; others may fall back to the related paths.
  if (!session.high_speed) {
    for (const auto& p : session.related_paths) push_unique(candidates, p);
  }
  std::vector<std::string> recorded;
  for (const auto& candidate : candidates) {
    // Each attempt works on a copy of the session and starts over from the beginning, so progress
    // returns to 2 percent.
    LegacyOtaSession attempt = session;
    attempt.command_path = candidate;
    emit_upgrade_progress(sink, request_id, 2, "正在进入升级模式", std::nullopt, payload.size());
    auto outcome = [&]() -> Result<LegacyOtaTransferReport> {
      auto ready = legacy_ota_start(attempt, sink, request_id, timings);
      if (!ready) return Err(std::move(ready.error()));
      return transfer_proper(attempt, std::move(*ready), payload, sink, request_id, timings);
    }();
    if (outcome) return outcome;
    const std::string& e = outcome.error();
    // Just these two markers lead to the next candidate; any other error, such as a timeout during
    // the data phase, is returned at once. The match is on text, so rewording either marker where
    // it is produced would disable the fallback.
    if (e.find("open_command_channel_failed") == std::string::npos &&
        e.find("write_command_failed") == std::string::npos) {
      return outcome;
    }
    recorded.push_back(fmt::format("{}: {}", short_hid_path(candidate), e));
  }
  std::string joined;
  for (const auto& r : recorded) joined += (joined.empty() ? "" : "; ") + r;
  return Err(fmt::format("command_channel_failed: {}", recorded.empty() ? "no usable command path" : joined));
}

}  // namespace dz::upgrade
