/*
 * Takes a firmware file through the HID upgrade and reports how it got there. prepare_upgrade
 * inspects the file, applies the version gate unless forced, obtains a LegacyOtaSession and hands
 * it to legacy_ota_transfer together with the payload. Failures travel as text, and the decision
 * to retry searches that text, so the wording of errors from the layers below is part of the
 * control flow. The other functions parse and compare versions, recognise retryable errors and
 * build the path label shown with the result.
 */
#include "upgrade_service/upgrade_driver.hpp"

#include <array>
#include <thread>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/text_trim.hpp"
#include "common/timed_job.hpp"
#include "device_service/device_operations.hpp"
#include "hid_transport/hid_exchange.hpp"
#include "hid_transport/hid_paths.hpp"
#include "upgrade_service/firmware_files/firmware_text.hpp"
#include "upgrade_service/legacy_ota_session.hpp"
#include "upgrade_service/progress_event.hpp"

namespace dz::upgrade {

using hid_transport::short_hid_path;

namespace {

// Substrings of a first transfer's error that permit the RX retry. The order decides the index
// find_retry_marker returns: a text with "open_command_channel_failed" also contains the last
// entry, but gives 3, not 8.
constexpr std::array<std::string_view, 9> kRetryMarkers{
    "读取升级状态失败",           "设备没有连接",         "系统找不到指定的文件",
    "open_command_channel_failed", "open_data_channel_failed", "write_data_failed",
    "write_command_failed",        "WriteFile failed",    "command_channel_failed",
};

constexpr uint8_t kEnterUpgradeCommand = 8;

// A code without a name gives an empty text.
std::string target_label(uint8_t target) { return target_name_of_code(target).value_or(""); }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so replacing "63B" with "63B" still comes to an
  // end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// enter_upgrade_mode_thread: command 8 through the HID worker, "done" or the error's text.
Result<std::string> enter_upgrade_mode(const std::string& path, uint8_t target, const UpgradeTimings& timings) {
  // A thread that cannot start fails the whole upgrade task.
  return run_timed_job(
      {fmt::format("rq52 enter upgrade timed out after {}ms", timings.enter_upgrade_wait.count()),
       "rq52 enter upgrade interrupted", true},
      timings.enter_upgrade_wait, [path, target, ms = timings.enter_upgrade_request_ms]() -> Result<std::string> {
        // The path and target are captured by copy, so the job does not depend on the caller's
        // references after its wait has run out.
        auto opened = hid_transport::hid_worker_open(path);
        if (!opened) return Err(opened.error().text());
        auto reply = hid_transport::hid_exchange(*opened, kEnterUpgradeCommand, target, {}, ms, 64, 64);
        if (!reply) return Err(reply.error().text());
        return std::string("done");
      });
}

}  // namespace

// Every non-digit ends a run, so "v1.02-b3" gives {1, 2, 3}: leading zeros vanish, and
// neighbouring separators add no empty part.
std::optional<std::vector<uint64_t>> parse_version_parts(std::string_view text) {
  text = text::trim(text, text::Blanks::ascii);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::vector<uint64_t> parts;
  uint64_t run = 0;
  bool in_run = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      uint64_t d = static_cast<uint64_t>(c - '0');
      // Tested before multiplying, because unsigned overflow would wrap silently. With run
      // 1844674407370955161, a digit 5 still fits exactly, while 6 lowers the bound to
      // 1844674407370955160 and is refused.
      if (run > (UINT64_MAX - d) / 10) return std::nullopt;
      run = run * 10 + d;
      in_run = true;
    } else if (in_run) {
      parts.push_back(run);
      run = 0;
      in_run = false;
    }
  }
  // A run at the end of the text has no separator behind it to store it.
  if (in_run) parts.push_back(run);
  if (parts.empty()) return std::nullopt;
  return parts;
}

// Names decide whenever both can be parsed, even if the codes disagree. The codes count only when
// a name is absent or unusable, and without both codes the verdict is kUnknown.
VersionCompare compare_firmware_version(const std::optional<std::string>& firmware_name,
                                        const std::optional<std::string>& firmware_code,
                                        const std::optional<std::string>& device_name,
                                        std::optional<uint32_t> device_code) {
  if (firmware_name && device_name) {
    auto a = parse_version_parts(*firmware_name), b = parse_version_parts(*device_name);
    if (a && b) {
      for (size_t i = 0; i < std::max(a->size(), b->size()); ++i) {
        // A missing part counts as 0, so "1.2" equals "1.2.0". Parts compare as numbers, which
        // puts "1.10" above "1.9".
        uint64_t x = i < a->size() ? (*a)[i] : 0, y = i < b->size() ? (*b)[i] : 0;
        if (x != y) return x > y ? VersionCompare::kUpgrade : VersionCompare::kDowngrade;
      }
      return VersionCompare::kSame;
    }
  }
  auto code = parse_version_code(firmware_code ? std::optional<std::string_view>(*firmware_code) : std::nullopt);
  if (code && device_code) {
    if (*code > *device_code) return VersionCompare::kUpgrade;
    return *code == *device_code ? VersionCompare::kSame : VersionCompare::kDowngrade;
  }
  return VersionCompare::kUnknown;
}

std::string combine_retry_error(std::string_view first, std::string_view retry) {
  return fmt::format("{}; first failure: {}", retry, first);
}

std::optional<size_t> find_retry_marker(std::string_view error) {
  for (size_t i = 0; i < kRetryMarkers.size(); ++i) {
    if (error.find(kRetryMarkers[i]) != std::string_view::npos) return i;
  }
  return std::nullopt;
}

std::string upgrade_path_label(std::string_view label, const LegacyOtaTransferReport& report) {
  // The size comes from the finished transfer, not from the label: a label saying "1020B" with a
  // selected_len of 63 is rewritten to "63B".
  const std::string_view size = report.selected_len < 1000 ? "63B" : "1020B";
  std::string text(label);
  if (text.find("63B") != std::string::npos || text.find("1020B") != std::string::npos) {
    replace_all(text, "63B", size);
    replace_all(text, "1020B", size);
  } else {
    text += ' ';
    text += size;
  }
  std::string first = report.first_write_ms ? fmt::format("{}ms", *report.first_write_ms) : "n/a";
  return fmt::format("{}, ready {} {}ms, data {}, first write {}", text, short_hid_path(report.ready_path),
                     report.ready_ms, short_hid_path(report.data_path), first);
}

Result<FirmwareInspection> prepare_upgrade(EventSink* sink, const UpgradeRequest& r, const UpgradeTimings& timings) {
  emit_upgrade_progress(sink, r.request_id, 0, "正在准备设备", std::nullopt, std::nullopt);
  auto inspected = inspect_firmware_file(r.firmware_path, r.target, true);
  if (!inspected) return Err(std::move(inspected.error()));
  FirmwareInspection inspection = std::move(inspected->inspection);
  const std::vector<uint8_t> payload = std::move(inspected->payload);

  // Target 0 skips this check. Reading inspected->target is still valid here, since only the
  // inspection and the payload were moved out.
  if (r.target != 0 && inspected->target != target_label(r.target)) {
    return Err(fmt::format("固件 target={} 与当前目标 {} 不匹配", inspected->target, target_label(r.target)));
  }
  // A file whose payload is empty would start the device and send nothing.
  if (payload.empty()) return Err("固件文件为空");

  // A forced upgrade never asks the device for its version, so a failing version read cannot stop
  // it.
  if (r.force) {
    inspection.currentVersionDisplay = "未知（强制升级）";
    inspection.versionCompare = VersionCompare::kUnknown;
    inspection.forced = true;
    ota_log("force upgrade skips preflight version gate");
  } else {
    auto version = device_service::get_device_info_job(r.path, r.target, timings.version_wait);
    if (!version) return Err(fmt::format("读取当前设备版本失败：{}", version.error()));
    inspection.currentVersionDisplay = version->versionDisplay;
    inspection.forced = false;
    inspection.versionCompare =
        compare_firmware_version(inspection.versionName, inspection.versionCode, version->versionName, version->versionCode);
    const std::string& current = *inspection.currentVersionDisplay;
    const std::string& fw = inspection.firmwareVersionDisplay;
    // Without force only a strictly newer firmware gets past this switch; an undecided comparison
    // is refused like an equal or older one.
    switch (inspection.versionCompare) {
      case VersionCompare::kUpgrade: break;
      case VersionCompare::kSame:
        return Err(fmt::format("所选固件版本与当前设备版本相同（当前：{}，固件：{}）。如需重刷，请勾选强制升级", current, fw));
      case VersionCompare::kDowngrade:
        return Err(fmt::format("所选固件版本低于当前设备版本（当前：{}，固件：{}）。如需降级，请勾选强制升级", current, fw));
      case VersionCompare::kUnknown:
        return Err(fmt::format("无法确认固件版本是否高于当前设备版本（当前：{}，固件：{}）。请勾选强制升级后继续", current, fw));
    }
  }

  // An explicit map wins. Otherwise targets 2 to 5 take one bit each, giving 1, 2, 4 and 8, and
  // other targets get 0.
  uint8_t map = r.target_map.value_or((r.target >= 2 && r.target <= 5) ? static_cast<uint8_t>(1u << (r.target - 2)) : 0);

  std::optional<LegacyOtaSession> session;
  bool searched = false;
  // Targets above 5 go straight to the enter-upgrade command. A failed search leaves the session
  // empty and its error is not kept, because the command and a second search may still follow.
  if (r.target <= 5) {
    searched = true;
    auto prepared = legacy_hid_prepare(r.path, r.target, map, r.parallel, true, timings);
    if (prepared) session = std::move(*prepared);
  }
  if (!session) {
    auto entered = enter_upgrade_mode(r.path, r.target, timings);
    // Even an accepted command ends in an error, as it yields no session through which the payload
    // could be sent.
    if (entered) {
      return Err(fmt::format("RQ52 protocol entered upgrade mode but no payload transfer path is implemented for target "
                             "{}. Legacy OTA ready confirmation was not available, so DeziZovav stopped instead of "
                             "reporting a false success.",
                             target_label(r.target)));
    }
    // Where no search was made, the command's error is the final one. Otherwise the search runs
    // once more, and its error is reported in place of the command's.
    if (!searched) return Err(std::move(entered.error()));
    auto again = legacy_hid_prepare(r.path, r.target, map, r.parallel, true, timings);
    if (!again) {
      return Err(fmt::format("设备未响应升级准备命令。已尝试 RQ52 协议和兼容 HID 升级命令，最后错误：{}", again.error()));
    }
    session = std::move(*again);
  }

  auto transferred = legacy_ota_transfer(*session, payload, sink, r.request_id, timings);
  if (transferred) {
    inspection.upgradePath = upgrade_path_label(session->label, *transferred) + " + Data";
    return inspection;
  }
  const std::string first = transferred.error();
  // Only target 1 on a session with ota_index 0 may retry; other failures return the first error
  // unchanged.
  if (r.target != 1 || session->ota_index != 0) {
    ota_log(fmt::format("legacy ota first attempt failed without RX fallback: target={} ota_index={} error={}",
                        target_label(r.target), session->ota_index, first));
    return Err(first);
  }
  ota_log(fmt::format("legacy ota first attempt failed, retrying RX after reconnect: {}", first));
  if (!find_retry_marker(first)) return Err(first);

  std::this_thread::sleep_for(timings.retry_first_pause);
  const auto deadline = SteadyClock::now() + timings.retry_deadline;
  // Carries a missed high-speed window over to the retries, which then pass false where the
  // earlier searches passed true. This text is no retry marker itself, so it matters only in an
  // error that also contains one.
  const bool allow_switch = first.find("high_speed_window_missed") == std::string::npos;
  std::string last = first;
  for (;;) {
    // The deadline is checked only between attempts: a search begun just before it, and the
    // transfer after that search, may run past it.
    if (SteadyClock::now() >= deadline) {
      return Err(fmt::format("首次升级中断，等待设备重新连接后自动重试失败：{}", last));
    }
    // The retry always prepares target 1 with map 0 and no parallel mode, whatever the request
    // asked for.
    auto retry = legacy_hid_prepare(r.path, 1, 0, false, allow_switch, timings);
    if (!retry) {
      last = retry.error();
      std::this_thread::sleep_for(timings.retry_pause);
      continue;
    }
    // Another source counts as a failed attempt, so the loop goes on looking for the receiver
    // until the deadline.
    if (retry->source != "RX USB") {
      last = fmt::format("RX retry refused non-RX source: {}", retry->source);
      std::this_thread::sleep_for(timings.retry_pause);
      continue;
    }
    std::string data;
    for (const auto& p : retry->data_paths) data += (data.empty() ? "" : "|") + short_hid_path(p);
    ota_log(fmt::format("legacy ota retry prepared: source={} ota_index={} payload_len={} command={} data_paths={}",
                        retry->source, retry->ota_index, retry->fallback_len, short_hid_path(retry->command_path), data));
    // Progress falls back to 0 because the second transfer is given the whole payload again.
    emit_upgrade_progress(sink, r.request_id, 0, "设备重连后重试写入", std::nullopt, std::nullopt);
    auto second = legacy_ota_transfer(*retry, payload, sink, r.request_id, timings);
    // Both outcomes of the second transfer leave the loop, so only preparation is repeated. A
    // failure here carries the first error along.
    if (!second) return Err(combine_retry_error(first, second.error()));
    inspection.upgradePath = upgrade_path_label(retry->label + ", auto retry fallback", *second) + " + Data";
    return inspection;
  }
}

}  // namespace dz::upgrade
