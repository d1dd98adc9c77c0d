/*
 * Reads and writes a target's settings through a HID worker opened on the given path. Reading
 * walks the settings table row by row, sorts each key into supported or unsupported, and returns
 * only an error if a row finally fails. Writing sends a patch's entries one after another and
 * stops at the first failure. Two guarded functions build on these: one writes and then reads
 * back, the other applies a patch to several targets. The helpers leave the guard to their
 * callers, so both can run under a single hold.
 */
#include "device_service/settings_io.hpp"

#include <array>
#include <fmt/format.h>
#include <thread>

#include "device_service/in_flight_guard.hpp"
#include "device_service/record_json.hpp"
#include "hid_transport/hid_exchange.hpp"
#include "hid_transport/hid_worker.hpp"
#include "protocol/frame.hpp"
#include "protocol/json_optional.hpp"
#include "protocol/tlv.hpp"

namespace dz::device_service {
namespace {

using hid_transport::kShortReport;
using protocol::DeviceCommand;

constexpr uint8_t kDeviceErrorUnsupported = 4;
constexpr int kMaxReadRequests = 3;

// Failures worth another request: a short-lived buffer error of the HID
// stack (Windows error 1784, also in its Chinese wording) or a time-out.
bool is_transient(const std::string& text) {
  // The match is on the error's text, so rewording these errors elsewhere would end the retries.
  for (const char* marker : {"1784", "用户缓冲区无效", "timed out", "timeout"}) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

// Stores a read value into its row's field; the timecode rows decode the
// whole block, which also carries the mode and the frame rate.
template <class Field>
void store_value(DeviceSettings& settings, size_t row, Field& field, std::span<const uint8_t> value) {
  if (SettingIdTable[row].id != kTimecodeSettingId) {
    decode_setting_value(value, field);
    return;
  }
  const auto block = TimecodeBlock::decode(value);
  // The field's type picks the part at compile time: the byte field takes the output and the flag
  // field the running state, so two rows share one block.
  if constexpr (std::is_same_v<Field, std::optional<uint8_t>>) field = block.output;
  if constexpr (std::is_same_v<Field, std::optional<bool>>) field = block.running;
  // Both timecode rows set these, so the later row's reply wins; a block under three bytes clears
  // the mode, and one under five clears the rate.
  settings.timecodeMode = block.mode;
  settings.timecodeFps = block.fps;
}

}  // namespace

Json to_json(const TargetResult& result) {
  Json out = Json::object();
  out["target"] = static_cast<int>(result.target);
  out["ok"] = result.ok;
  out["error"] = protocol::optional_json(result.error);
  return out;
}

Json tx_global_results_json(const std::vector<TargetResult>& results) {
  Json out = Json::object();
  out["results"] = to_json_list(results);
  return out;
}

Result<DeviceSettings> get_device_settings(const std::string& path, uint8_t target, const Timings& timings) {
  auto opened = hid_transport::hid_worker_open(path);
  if (!opened) return Err(opened.error().text());

  DeviceSettings settings;
  settings.target = target;
  Status status;
  for_each_setting([&](size_t row, auto member) {
    const SettingRow& setting = SettingIdTable[row];
    // The request carries only the setting's id, low byte first: 0x0031 becomes 31 00.
    const std::array<uint8_t, 2> payload{static_cast<uint8_t>(setting.id & 0xFF),
                                         static_cast<uint8_t>(setting.id >> 8)};
    for (int requests = 1;; ++requests) {
      auto reply = hid_transport::hid_exchange(*opened, protocol::code(DeviceCommand::ReadSetting), target, payload,
                                               timings.setting_request_ms, kShortReport, kShortReport);
      if (reply) {
        const auto info = protocol::parse_tlv_info(reply->payload);
        const auto item = info.raw_tlvs.find(protocol::tlv_key(setting.id));
        // A reply without the requested TLV counts as unsupported, as device error 4 does below;
        // neither ends the read.
        if (item == info.raw_tlvs.end()) {
          settings.unsupported.emplace_back(setting.key);
        } else {
          settings.supported.emplace_back(setting.key);
          store_value(settings, row, settings.values.*member, item->second);
        }
        return true;
      }
      if (reply.error().is_device_error(kDeviceErrorUnsupported)) {
        settings.unsupported.emplace_back(setting.key);
        return true;
      }
      const std::string text = reply.error().text();
      // A lasting error ends the read at once, a transient one after the third request, so a row
      // pauses at most twice.
      if (!is_transient(text) || requests >= kMaxReadRequests) {
        status = Err(fmt::format("读取 {} 失败: {}", setting.key, text));
        // False stops the walk over the table; the error is kept in status because the callback
        // can return only a bool.
        return false;
      }
      std::this_thread::sleep_for(timings.setting_retry_pause);
    }
  });
  if (!status) return Err(std::move(status.error()));
  return settings;
}

Status write_settings_patch(const std::string& path, uint8_t target, const DeviceSettingsPatch& patch,
                            const Timings& timings) {
  auto opened = hid_transport::hid_worker_open(path);
  if (!opened) return Err(opened.error().text());
  for (const auto& entry : settings_write_list(patch)) {
    auto reply = hid_transport::hid_exchange(*opened, protocol::code(DeviceCommand::Write), target, entry.tlv,
                                             timings.setting_request_ms, kShortReport, kShortReport);
    // Nothing is retried or rolled back: entries before the failing one have already been sent and
    // answered.
    if (!reply) return Err(fmt::format("写入 {} 失败: {}", entry.name, reply.error().text()));
  }
  return {};
}

Result<DeviceSettings> set_device_settings(const std::string& path, uint8_t target,
                                           const DeviceSettingsPatch& patch, const Timings& timings) {
  auto guard = DeviceCommandGuard::acquire(path, "write device settings", timings.guard);
  if (!guard) return Err(std::move(guard.error()));
  if (auto written = write_settings_patch(path, target, patch, timings); !written) {
    return Err(std::move(written.error()));
  }
  // An error from here means that the write went through and only the read-back failed.
  return get_device_settings(path, target, timings);
}

Result<std::vector<TargetResult>> apply_tx_global_settings(const std::string& path,
                                                           const std::vector<uint8_t>& targets,
                                                           const DeviceSettingsPatch& patch,
                                                           const Timings& timings) {
  auto guard = DeviceCommandGuard::acquire(path, "write tx global settings", timings.guard);
  if (!guard) return Err(std::move(guard.error()));
  std::vector<TargetResult> results;
  for (uint8_t target : targets) {
    auto written = write_settings_patch(path, target, patch, timings);
    // A failed target does not stop the rest, so the call succeeds even when every target failed;
    // callers must check each ok.
    results.push_back(written ? TargetResult{target, true, std::nullopt}
                              : TargetResult{target, false, std::move(written.error())});
  }
  return results;
}

}  // namespace dz::device_service
