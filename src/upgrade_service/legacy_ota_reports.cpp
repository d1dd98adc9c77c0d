/*
 * Builds and sends the command and data reports of a legacy upgrade and turns the input reports
 * that come back into events. A channel is opened by open_hid_with_timeout, on a thread of its
 * own, and then passed by reference to the write and read functions. Those share its report
 * lengths as mutable state: either may swap them after a refused length, and later calls use the
 * new values. The two public waits loop over read_legacy_ota_event until the wanted kind arrives
 * or the limit passes, and events of other kinds read meanwhile are dropped.
 */
#include "upgrade_service/legacy_ota_reports.hpp"

#include <algorithm>
#include <bit>
#include <thread>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/timed_job.hpp"
#include "hid_transport/hid_paths.hpp"
#include "hid_transport/hid_worker.hpp"
#include "hid_transport/raw_exchange.hpp"
#include "protocol/frame.hpp"
#include "upgrade_service/progress_event.hpp"

namespace dz::upgrade {

using hid_transport::short_hid_path;
using platform::RawIoError;

namespace {

// An unframed data report spends one byte on 0x41, so these lengths leave 63 or 1020 bytes for the
// chunk, the two fallback lengths legacy_hid_prepare chooses between.
constexpr size_t kShortLength = 64;
constexpr size_t kLongLength = 1021;
// Windows error numbers of a buffer whose length the collection refuses.
constexpr int kErrorInvalidParameter = 87;
// hid_write_report takes 87 as a refused length and read_legacy_ota_event takes 1784; each passes
// its own code to correct_lengths.
constexpr int kErrorInvalidUserBuffer = 1784;

// An index past the received bytes gives no value instead of an error, so a short report still
// becomes an event with its later fields empty.
std::optional<uint8_t> byte_at(std::span<const uint8_t> b, size_t i) {
  if (i < b.size()) return b[i];
  return std::nullopt;
}

std::optional<uint16_t> u16_at(std::span<const uint8_t> b, size_t i) {
  // Low byte first: 0xFC 0x03 gives 0x03FC, which is 1020.
  if (i + 1 < b.size()) return static_cast<uint16_t>(b[i] | (b[i + 1] << 8));
  return std::nullopt;
}

std::optional<uint32_t> u32_at(std::span<const uint8_t> b, size_t i) {
  // A counter that was only partly received gives no value. Each byte is widened before its shift,
  // so a top byte of 0x80 or more never lands in the sign bit of an int.
  if (i + 3 < b.size()) {
    return static_cast<uint32_t>(b[i]) | (static_cast<uint32_t>(b[i + 1]) << 8) |
           (static_cast<uint32_t>(b[i + 2]) << 16) | (static_cast<uint32_t>(b[i + 3]) << 24);
  }
  return std::nullopt;
}

// A reported packet length of 0 counts as not reported, so callers have one case to handle instead
// of two.
std::optional<uint16_t> nonzero(std::optional<uint16_t> v) {
  if (v && *v == 0) return std::nullopt;
  return v;
}

// 0x55 0x01 also begins a finish event, so those two bytes cannot decide alone. The payload length
// at bytes 6 and 7 must be within the limit and the CRC of the first 62 bytes must equal the one
// stored low byte first at 62 and 63. The size test has to come first because the later tests
// index up to byte 63.
bool is_device_frame(std::span<const uint8_t> b) {
  if (b.size() < protocol::kFrameSize || b[0] != 0x55 || b[1] != 0x01) return false;
  if (static_cast<size_t>(b[6] | (b[7] << 8)) > protocol::kMaxPayload) return false;
  uint16_t stored = static_cast<uint16_t>(b[62] | (b[63] << 8));
  return protocol::crc16_ccitt_false(b.first(62)) == stored;
}

// The stage tells which system call failed. Only a failed start and a timeout name the caller's
// own call, since the other stages are the same for reads and writes.
std::string io_text(const RawIoError& e, const char* call, int timeout_ms) {
  switch (e.stage) {
    case RawIoError::Stage::CreateEvent: return fmt::format("CreateEventW failed: {}", e.code);
    case RawIoError::Stage::Start: return fmt::format("{} failed: {}", call, e.code);
    case RawIoError::Stage::Wait: return fmt::format("WaitForSingleObject failed: {}", e.code);
    case RawIoError::Stage::Complete: return fmt::format("GetOverlappedResult failed: {}", e.code);
    case RawIoError::Stage::TimedOut: return fmt::format("{} timed out after {}ms", call, timeout_ms);
  }
  return fmt::format("{} failed: {}", call, e.code);
}

// Any length other than 1021 maps to 1021, so two swaps bring a channel back to where it started.
size_t other_length(size_t length) { return length == kLongLength ? kShortLength : kLongLength; }

// A collection that refuses the buffer length the path rule gave it (its
// reports are the other of the two lengths) gets the other length both ways.
bool correct_lengths(LegacyOtaChannel& channel, const RawIoError& e, int refusal_code) {
  // Only a refusal at the start of the transfer with the expected code counts; a timeout or
  // another error leaves the lengths alone. True tells the caller that a second attempt makes
  // sense.
  if (e.stage != RawIoError::Stage::Start || e.code != refusal_code) return false;
  channel.input_report_length = other_length(channel.input_report_length);
  channel.output_report_length = other_length(channel.output_report_length);
  ota_log(fmt::format("legacy ota report length corrected: path={} input={} output={}", short_hid_path(channel.path),
                      channel.input_report_length, channel.output_report_length));
  return true;
}

// Bytes after the head stay zero, which the builders below rely on for their unused fields. The
// head must fit in 64 bytes.
std::vector<uint8_t> command_report(std::initializer_list<uint8_t> head) {
  std::vector<uint8_t> report(64, 0);
  std::copy(head.begin(), head.end(), report.begin());
  return report;
}

}  // namespace

LegacyInput parse_legacy_input(std::span<const uint8_t> b) {
  LegacyInput out;
  // Kind and status are read without a bounds check further down, so three bytes are the least an
  // event can have.
  if (b.size() < 3 || b[0] != 0x55) return out;
  // The frame test must come before the event branch; otherwise a device frame would be taken for
  // a finish event, as both have 0x01 in the second byte.
  if (b.size() >= 64 && b[1] == 0x01 && is_device_frame(b)) {
    out.kind = LegacyInput::Kind::DeviceFrame;
    out.frame_command = b[2];
    return out;
  }
  out.kind = LegacyInput::Kind::Event;
  LegacyOtaEvent& e = out.event;
  e.kind = b[1];
  e.status = b[2];
  // The layout depends on the kind. Here two result maps come before the packet length, which puts
  // it at bytes 6 and 7; in the last branch it is at bytes 5 and 6.
  if (e.kind == kEventParallelReady) {
    e.proto = byte_at(b, 3);
    e.success_map = byte_at(b, 4);
    e.fail_map = byte_at(b, 5);
    e.packet_len = nonzero(u16_at(b, 6));
    e.target_map = byte_at(b, 8);
    e.flags = byte_at(b, 9);
    e.error_code = byte_at(b, 10);
  } else if (e.kind == kEventParallelFinish) {
    e.success_map = byte_at(b, 3);
    e.fail_map = byte_at(b, 4);
    e.rx_bytes = u32_at(b, 5);
    e.target_map = byte_at(b, 9);
    e.error_code = byte_at(b, 10);
  } else {
    e.proto = byte_at(b, 3);
    e.usb_mode = byte_at(b, 4);
    e.packet_len = nonzero(u16_at(b, 5));
    e.ready_ota_index = byte_at(b, 7);
    e.flags = byte_at(b, 8);
    // A finish event has its received count in bytes 3 to 6 and its error code in byte 7. The
    // fields set just above were filled from the same bytes, so for this kind rx_bytes and
    // error_code are the ones to read.
    if (e.kind == kEventFinish) {
      e.error_code = byte_at(b, 7);
      e.rx_bytes = u32_at(b, 3);
    }
  }
  return out;
}

std::string some_text(const std::optional<uint8_t>& v) { return v ? fmt::format("Some({})", *v) : "None"; }
std::string some_text(const std::optional<uint16_t>& v) { return v ? fmt::format("Some({})", *v) : "None"; }
std::string some_text(const std::optional<uint32_t>& v) { return v ? fmt::format("Some({})", *v) : "None"; }

// The fourth byte tells whether an index is given: index 2 yields 55 55 02 01, index 0 yields 55
// 55 00 00.
std::vector<uint8_t> start_report(uint8_t ota_index) {
  return command_report({0x55, 0x55, ota_index, static_cast<uint8_t>(ota_index != 0 ? 0x01 : 0x00)});
}

// Unlike start_report, the fourth byte stays 0 for every index: index 2 yields 55 55 02 00.
std::vector<uint8_t> window_start_report(uint8_t ota_index) { return command_report({0x55, 0x55, ota_index}); }

// The count of targets is derived from the map, so the two cannot disagree: map 0x05 yields 55 56
// 01 02 05 00 01.
std::vector<uint8_t> parallel_start_report(uint8_t target_map) {
  return command_report({0x55, 0x56, 0x01, static_cast<uint8_t>(std::popcount(target_map)), target_map, 0x00, 0x01});
}

std::vector<uint8_t> high_speed_switch_report() { return command_report({0x55, 0x20, 0x00}); }

Result<std::vector<uint8_t>> data_report(std::span<const uint8_t> chunk, bool framed) {
  // The length field of a framed report has two bytes, so 65535 is the largest chunk it can
  // describe.
  if (framed && chunk.size() > 65535) return Err(fmt::format("write_data_failed: framed chunk too large {}", chunk.size()));
  std::vector<uint8_t> report;
  report.reserve(chunk.size() + 3);
  report.push_back(0x41);
  // A chunk of 1000 bytes (0x03E8) starts 41 E8 03. No padding is added here; hid_write_report
  // pads the report or refuses it if it exceeds the channel's length.
  if (framed) {
    report.push_back(static_cast<uint8_t>(chunk.size() & 0xFF));
    report.push_back(static_cast<uint8_t>(chunk.size() >> 8));
  }
  report.insert(report.end(), chunk.begin(), chunk.end());
  return report;
}

ReportLengths legacy_report_length(const std::string& path) {
  if (hid_transport::hid_collection_index(path) == 4u) return {kLongLength, kLongLength};
  // The collection number settles the common case without this enumeration. A failed listing or an
  // unlisted path falls back to 64, and a wrong length can still be corrected at the first refused
  // transfer.
  auto listed = hid_transport::hid_worker_enumerate();
  if (!listed) return {};
  for (const auto& info : *listed) {
    if (info.path == path) {
      if (info.usage_page == 0xFF82) return {kLongLength, kLongLength};
      return {};
    }
  }
  return {};
}

Result<LegacyOtaChannel> open_legacy_ota_handles(const std::string& path) {
  // The report lengths are looked up once both handles are open.
  auto handles = hid_transport::open_raw_hid_handles(path, 0, 0);
  if (!handles) return Err(std::move(handles.error()));
  auto lengths = legacy_report_length(path);
  return LegacyOtaChannel{path, std::move(handles->read), std::move(handles->write), lengths.input, lengths.output};
}

// The job holds its own copy of the path, because its thread may still be running after the limit
// has passed and the caller has moved on.
Result<LegacyOtaChannel> open_hid_with_timeout(const std::string& path, std::chrono::milliseconds limit) {
  // An outcome nobody waits for any more is dropped, which closes its handles.
  // A thread that cannot start fails the whole upgrade task.
  return run_timed_job({fmt::format("open timeout after {}ms: {}", limit.count(), short_hid_path(path)),
                        fmt::format("open interrupted: {}", short_hid_path(path)), true},
                       limit, [path] { return open_legacy_ota_handles(path); });
}

Result<size_t> hid_write_report(LegacyOtaChannel& channel, std::span<const uint8_t> report, int timeout_ms,
                                bool allow_output_report_fallback) {
  std::vector<uint8_t> buffer;
  std::expected<size_t, RawIoError> written = std::unexpected(RawIoError{RawIoError::Stage::Start, 0});
  // A second attempt happens only after the lengths were swapped, and its outcome is final, so two
  // refusals cannot loop.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Checked on each attempt because a swap can shrink the limit: a 1000-byte report fits 1021
    // but is refused here once the length becomes 64.
    if (report.size() > channel.output_report_length) {
      return Err(fmt::format("report too large {}/{}", report.size(), channel.output_report_length));
    }
    buffer.assign(channel.output_report_length, 0);
    std::copy(report.begin(), report.end(), buffer.begin());
    written = channel.write->write(buffer, timeout_ms);
    if (written || attempt > 0 || !correct_lengths(channel, written.error(), kErrorInvalidParameter)) break;
  }
  if (written) return *written;
  std::string first = io_text(written.error(), "WriteFile", timeout_ms);
  // Only reports that begin with 0x55, the commands, may go out through the control call; a data
  // report begins with 0x41 and fails with the write error. The buffer still has the length of the
  // last attempt.
  if (allow_output_report_fallback && !buffer.empty() && buffer[0] == 0x55) {
    auto sent = channel.write->set_output_report(buffer);
    if (sent) return buffer.size();
    return Err(fmt::format("{}; HidD_SetOutputReport failed: {}", first, sent.error()));
  }
  return Err(std::move(first));
}

Result<std::optional<LegacyOtaEvent>> read_legacy_ota_event(LegacyOtaChannel& channel, int timeout_ms) {
  std::vector<uint8_t> buffer;
  std::expected<size_t, RawIoError> got = size_t{0};
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The buffer is sized anew on each attempt, since the swap changes the input length too.
    buffer.assign(channel.input_report_length, 0);
    got = channel.read->read(buffer, timeout_ms);
    if (got || attempt > 0 || !correct_lengths(channel, got.error(), kErrorInvalidUserBuffer)) break;
  }
  // A timeout leaves this at 0, and the parser answers Nothing for zero bytes, so a quiet device
  // is not an error.
  size_t n = 0;
  if (got) {
    n = std::min(*got, buffer.size());
  } else if (got.error().stage != RawIoError::Stage::TimedOut) {
    return Err(fmt::format("读取升级状态失败：{}", io_text(got.error(), "ReadFile", timeout_ms)));
  }
  LegacyInput input = parse_legacy_input(std::span<const uint8_t>(buffer).first(n));
  switch (input.kind) {
    case LegacyInput::Kind::Nothing: return std::optional<LegacyOtaEvent>{};
    // The frame ends this read but not the caller's wait: wait_event sees no event and goes on to
    // its next read.
    case LegacyInput::Kind::DeviceFrame:
      ota_log(fmt::format("legacy ota event reader skipped concurrent RQ52 frame: cmd=0x{:02x} path={}",
                          input.frame_command, short_hid_path(channel.path)));
      return std::optional<LegacyOtaEvent>{};
    case LegacyInput::Kind::Event: break;
  }
  return std::optional<LegacyOtaEvent>(input.event);
}

namespace {

Result<DeliveredEvent> wait_event(LegacyOtaChannel& primary, std::span<LegacyOtaChannel* const> extras, uint8_t kind,
                                  std::chrono::milliseconds limit, const UpgradeTimings& timings, bool tolerant) {
  const auto deadline = SteadyClock::now() + limit;
  std::optional<std::string> last_error;
  bool read_failed = false;
  // An empty result means keep waiting; a filled one, event or error, ends the wait at once. In
  // tolerant mode an error is only remembered.
  auto one = [&](LegacyOtaChannel& channel, int slice) -> std::optional<Result<DeliveredEvent>> {
    auto read = read_legacy_ota_event(channel, slice);
    if (!read) {
      if (!tolerant) return Result<DeliveredEvent>(Err(std::move(read.error())));
      last_error = fmt::format("{}: {}", short_hid_path(channel.path), read.error());
      read_failed = true;
      return std::nullopt;
    }
    if (*read && (*read)->kind == kind) return Result<DeliveredEvent>(DeliveredEvent{channel.path, **read});
    return std::nullopt;
  };
  // The deadline is checked between passes, so a wait can overrun by the reads of one pass, and a
  // limit of zero reads nothing.
  while (SteadyClock::now() < deadline) {
    const auto pass_start = SteadyClock::now();
    read_failed = false;
    if (auto done = one(primary, timings.wait_primary_slice_ms)) return std::move(*done);
    for (LegacyOtaChannel* extra : extras) {
      if (auto done = one(*extra, timings.wait_extra_slice_ms)) return std::move(*done);
    }
    // A failing handle answers at once; pace the passes so that a device
    // that has gone is not re-read in a tight loop until the deadline.
    if (read_failed) std::this_thread::sleep_until(std::min(pass_start + timings.read_error_pause, deadline));
  }
  // The remembered error is reported even if later reads succeeded without bringing the wanted
  // event.
  if (tolerant && last_error) return Err(fmt::format("{}；最后读取错误：{}", kWaitTimeoutText, *last_error));
  return Err(std::string(kWaitTimeoutText));
}

}  // namespace

Result<DeliveredEvent> wait_legacy_ota_event(LegacyOtaChannel& primary, std::span<LegacyOtaChannel* const> extras,
                                             uint8_t kind, std::chrono::milliseconds limit,
                                             const UpgradeTimings& timings) {
  return wait_event(primary, extras, kind, limit, timings, false);
}

Result<DeliveredEvent> wait_legacy_ota_event_tolerant(LegacyOtaChannel& primary,
                                                      std::span<LegacyOtaChannel* const> extras, uint8_t kind,
                                                      std::chrono::milliseconds limit, const UpgradeTimings& timings) {
  return wait_event(primary, extras, kind, limit, timings, true);
}

std::optional<std::string> related_hid_path(std::string_view path, uint32_t collection) {
  // The search runs on an upper-case copy of equal length, so its offsets also fit the original,
  // whose letter case is kept in the result.
  std::string upper(path);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  size_t col = upper.find("&COL");
  if (col == std::string::npos || path.size() < col + 6) return std::nullopt;
  std::string out(path);
  // For collection 3, "&Col01" becomes "&Col03". Numbers below 100 keep the path length unchanged.
  out.replace(col + 4, 2, fmt::format("{:02}", collection));
  size_t guid = out.rfind("#{");
  if (guid != std::string::npos) {
    // The last "&000" before the interface GUID marks the instance number; for collection 3 it
    // becomes "&0002". A path without it keeps only the collection change.
    size_t inst = out.rfind("&000", guid);
    if (inst != std::string::npos && inst + 5 <= out.size()) {
      // Collection 0 gets instance 0, as subtracting 1 from an unsigned 0 would wrap to a huge
      // number.
      uint32_t number = collection == 0 ? 0 : collection - 1;
      out.replace(inst + 1, 4, fmt::format("{:04}", number));
    }
  }
  return out;
}

}  // namespace dz::upgrade
