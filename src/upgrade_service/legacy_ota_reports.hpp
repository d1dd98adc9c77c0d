#pragma once
// The legacy OTA reports on a device's vendor collections: the command and
// data reports written, the events read, and the primitives every legacy OTA
// exchange runs on (a bounded open of a channel, one report written, one event
// read, a wait for an event of one kind on several channels, the path of a
// sibling collection).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/hid/raw_hid.hpp"
#include "upgrade_service/upgrade_timings.hpp"

namespace dz::upgrade {

enum LegacyOtaEventKind : uint8_t {
  kEventFinish = 0x01,
  kEventReady = 0x02,
  kEventParallelReady = 0x03,
  kEventParallelFinish = 0x04,
  kEventHighSpeedSwitch = 0x20,
  kEventFlowControl = 0x60,
};

struct LegacyOtaEvent {
  uint8_t kind = 0;
  uint8_t status = 0;
  std::optional<uint16_t> packet_len;
  std::optional<uint32_t> rx_bytes;
  std::optional<uint8_t> proto;
  std::optional<uint8_t> usb_mode;
  std::optional<uint8_t> ready_ota_index;
  std::optional<uint8_t> flags;
  std::optional<uint8_t> success_map;
  std::optional<uint8_t> fail_map;
  std::optional<uint8_t> target_map;
  std::optional<uint8_t> error_code;

  bool operator==(const LegacyOtaEvent&) const = default;
};

// What one input report is: nothing of interest, a 64-byte device frame that
// shares the collection (its command byte), or an event.
struct LegacyInput {
  enum class Kind { Nothing, DeviceFrame, Event };
  Kind kind = Kind::Nothing;
  uint8_t frame_command = 0;
  LegacyOtaEvent event;
};

// Classifies the bytes read (the count the read gave, not the buffer).
LegacyInput parse_legacy_input(std::span<const uint8_t> bytes);

// "Some(v)" or "None", as the log lines print optional fields.
std::string some_text(const std::optional<uint8_t>& v);
std::string some_text(const std::optional<uint16_t>& v);
std::string some_text(const std::optional<uint32_t>& v);

// One opened vendor collection: a read handle, a write handle and the report
// lengths. Closes both handles when dropped.
struct LegacyOtaChannel {
  std::string path;
  std::unique_ptr<platform::RawHidHandle> read;
  std::unique_ptr<platform::RawHidHandle> write;
  size_t input_report_length = 64;
  size_t output_report_length = 64;
};

// Command reports, 64 bytes each.
std::vector<uint8_t> start_report(uint8_t ota_index);
std::vector<uint8_t> window_start_report(uint8_t ota_index);
std::vector<uint8_t> parallel_start_report(uint8_t target_map);
std::vector<uint8_t> high_speed_switch_report();

// A data report: 0x41, the length (framed only, little-endian) and the chunk.
// "write_data_failed: framed chunk too large {}" past 65535 bytes.
Result<std::vector<uint8_t>> data_report(std::span<const uint8_t> chunk, bool framed);

struct ReportLengths {
  size_t input = 64;
  size_t output = 64;
};

// Collection 4: 1021. Otherwise a fresh enumeration (no probes): 1021 for an
// interface of this exact path on usage page 0xFF82, else 64.
ReportLengths legacy_report_length(const std::string& path);

// Two handles on the path and its report lengths.
Result<LegacyOtaChannel> open_legacy_ota_handles(const std::string& path);

// open_legacy_ota_handles on a thread of its own, waited for at most `limit`:
// "open timeout after {}ms: {}" or "open interrupted: {}" (short path).
Result<LegacyOtaChannel> open_hid_with_timeout(const std::string& path, std::chrono::milliseconds limit);

// Writes one report padded to the output report length; the count written.
Result<size_t> hid_write_report(LegacyOtaChannel& channel, std::span<const uint8_t> report, int timeout_ms,
                                bool allow_output_report_fallback);

// Reads one input report (0 polls). Nothing for an empty read, a report that
// is no event or a device frame (logged); errors are "读取升级状态失败：{}".
Result<std::optional<LegacyOtaEvent>> read_legacy_ota_event(LegacyOtaChannel& channel, int timeout_ms);

struct DeliveredEvent {
  std::string path;
  LegacyOtaEvent event;
};

// Waits for an event of `kind` on the primary channel (20 ms reads) and the
// extras (1 ms reads each); the first read error ends the wait.
Result<DeliveredEvent> wait_legacy_ota_event(LegacyOtaChannel& primary, std::span<LegacyOtaChannel* const> extras,
                                             uint8_t kind, std::chrono::milliseconds limit,
                                             const UpgradeTimings& timings = {});
// The same, remembering the last read error and reading on.
Result<DeliveredEvent> wait_legacy_ota_event_tolerant(LegacyOtaChannel& primary,
                                                      std::span<LegacyOtaChannel* const> extras, uint8_t kind,
                                                      std::chrono::milliseconds limit,
                                                      const UpgradeTimings& timings = {});

inline constexpr std::string_view kWaitTimeoutText = "等待设备升级响应超时，请重新连接后重试";

// The path of sibling collection n: "&COLxx" replaced by n, and the instance
// number before the last "#{" by n - 1. Nothing without "&COL" and two
// characters after it.
std::optional<std::string> related_hid_path(std::string_view path, uint32_t collection);

}  // namespace dz::upgrade
