#include "headless/ota_mode.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "headless/number_parse.hpp"
#include "headless/options.hpp"
#include "headless/output_format.hpp"
#include "headless/target_name.hpp"
#include "protocol/frame.hpp"
#include "upgrade_service/firmware_files/firmware_inspection.hpp"
#include "upgrade_service/upgrade_driver.hpp"

namespace dz::headless {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The upgrade, with a thread it could not start (its scan, a probe or the
// enter-upgrade command) answered as the command layer answers a crashed
// upgrade task, instead of ending the process.
Result<upgrade::FirmwareInspection> run_upgrade(const upgrade::UpgradeRequest& request,
                                                const upgrade::UpgradeTimings& timings) {
  try {
    return upgrade::prepare_upgrade(nullptr, request, timings);
  } catch (const std::system_error& e) {
    return Err(fmt::format("升级任务失败：{}", e.what()));
  }
}

std::string_view trim(std::string_view v) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  return v;
}

std::string normal_version(std::string_view text) {
  text = trim(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  return keep_version_chars(text);
}

const char* tx_name(uint8_t target) {
  static const char* kNames[] = {"TX1", "TX2", "TX3", "TX4"};
  return kNames[target - 2];
}

}  // namespace

Result<uint8_t> parse_target_map(std::string_view value) {
  if (value.starts_with("0x")) {
    std::string_view digits = value.substr(2);
    if (digits.empty()) return Err(std::string(kEmptyNumber));
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return Err(std::string(kInvalidDigit));
    uint32_t n = 0;
    for (char c : digits) {
      int d = hex_digit(c);
      if (d < 0) return Err(std::string(kInvalidDigit));
      n = n * 16 + static_cast<uint32_t>(d);
      if (n > 0xFF) return Err(std::string(kTooLarge));
    }
    return static_cast<uint8_t>(n);
  }
  uint8_t map = 0;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    std::string_view piece = trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) {
      auto target = parse_target_name(piece);
      if (!target) return Err(std::move(target.error()));
      if (*target < 2 || *target > 5) return Err(fmt::format("target-map only supports TX targets: {}", piece));
      map |= static_cast<uint8_t>(1u << (*target - 2));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (map == 0) return Err("target-map is empty");
  return map;
}

std::string keep_version_chars(std::string_view text) {
  std::string out;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '.') out += c;
  }
  return out;
}

Result<std::string> wait_for_expected_version(uint8_t target, const std::string& expected, milliseconds timeout,
                                              const ModeContext& ctx,
                                              const std::function<Result<FoundDevice>(uint8_t)>& search) {
  const auto start = SteadyClock::now();
  const auto deadline = start + timeout;
  const std::string want = normal_version(expected);
  std::string last;
  int repeats = 0;
  for (;;) {
    if (SteadyClock::now() >= deadline) {
      return Err(fmt::format("device did not report expected version within timeout: expected={} last={}", expected,
                             last));
    }
    if (auto found = search(target)) {
      const std::string& cur = found->version;
      const std::string got = normal_version(cur);
      if (!want.empty() && got == want) return cur;
      if (got.empty()) repeats = 1;
      else if (got == normal_version(last)) ++repeats;
      else repeats = 1;
      last = cur;
      const auto elapsed = SteadyClock::now() - start;
      if (!want.empty() && repeats >= 3 && elapsed >= ctx.timings.ota.mismatch_after) {
        ctx.out(ResultLine("HEADLESS_OTA_VERSION_MISMATCH")
                    .field("expected", expected)
                    .field("final", cur)
                    .field("elapsed_s", static_cast<uint64_t>(duration_cast<seconds>(elapsed).count()))
                    .text());
        return Err(fmt::format("device reconnected but keeps reporting version {}, expected {}; transfer and "
                               "device-side verification succeeded, so the package's declared version (fw_ver.txt) "
                               "may not match the compiled firmware version",
                               cur, expected));
      }
    }
    std::this_thread::sleep_for(ctx.timings.ota.poll_pause);
  }
}

Status headless_ota(ModeArgs args, const ModeContext& ctx) {
  uint8_t target = 1;
  std::optional<std::string> firmware, device_path;
  bool parallel = false, no_force = false, rx_stable = false;
  std::optional<uint8_t> target_map;
  const std::vector<OptionSpec> specs{
      target_option(target),
      text_option("--firmware", firmware),
      text_option("--device-path", device_path),
      flag_option("--parallel", parallel),
      flag_option("--no-force", no_force),
      {"--target-map", true,
       [&](std::optional<std::string_view> value) -> Status {
         if (!value) return Err("--target-map requires a value");
         auto map = parse_target_map(*value);
         if (!map) return Err(std::move(map.error()));
         target_map = *map;
         return {};
       }},
      flag_option("--rx-stable-ota", rx_stable),
  };
  if (auto scanned = scan_options(args, specs); !scanned) return scanned;
  if (!firmware) return Err("--firmware is required");
  const bool force = !no_force;
  if (rx_stable) {
    // Set before any thread of the upgrade starts, which reads them when it transfers.
    ::setenv("DEZIZOVAV_RX_STABLE_OTA", "1", 1);
    ::setenv("DEZIZOVAV_RX_FAST_OTA_SWITCH", "0", 1);
  }

  std::string path, current;
  if (!device_path) {
    auto found = ctx.find_device(target);
    if (!found) return Err(std::move(found.error()));
    path = std::move(found->path);
    current = std::move(found->version);
  } else {
    path = *device_path;
    current = ctx.current_version(path, target);
  }
  ctx.out(ResultLine("HEADLESS_OTA_DEVICE").field("path", short_hid_path(path)).field("current", current).text());
  ctx.wait_for_path(path);  // a version read that timed out may still hold it

  upgrade::UpgradeRequest request{path, *firmware, target, target_map, parallel, force, std::nullopt};
  auto upgraded = run_upgrade(request, ctx.timings.upgrade);
  bool fallback = false;
  std::optional<upgrade::FirmwareInspection> inspection;
  if (upgraded) {
    inspection = std::move(*upgraded);
  } else {
    // A map without any transmitter has nobody to rescue: the failure stands.
    if (!parallel || !target_map || (*target_map & 0x0F) == 0) return Err(std::move(upgraded.error()));
    ctx.out(ResultLine("HEADLESS_OTA_PARALLEL_FALLBACK").field("reason", upgraded.error()).text());
    auto inspected = upgrade::inspect_firmware(*firmware, target);
    if (!inspected) return Err(std::move(inspected.error()));
    inspection = std::move(*inspected);
    fallback = true;
  }
  const std::string expected = inspection->firmwareVersionDisplay;
  ctx.out(ResultLine("HEADLESS_OTA_WRITTEN").field("firmware", *firmware).field("expected", expected).text());

  auto search = [&ctx](uint8_t t) {
    return find_device_with_version(t, ctx.timings.ota.search, device_service_choice_ops(ctx.timings.device),
                                    ctx.timings.choice);
  };
  if (!target_map) {
    auto final_version = wait_for_expected_version(target, expected, ctx.timings.ota.rx_confirm, ctx, search);
    if (!final_version) return Err(std::move(final_version.error()));
    ctx.out(ResultLine("HEADLESS_OTA_SUCCESS").field("expected", expected).field("final", *final_version).text());
    return {};
  }

  std::string finals;
  for (uint8_t t = 2; t <= 5; ++t) {
    if (!(*target_map & (1u << (t - 2)))) continue;
    if (fallback) {
      auto gateway = ctx.find_device(1);
      if (!gateway) return Err(std::move(gateway.error()));
      ctx.out(ResultLine("HEADLESS_OTA_RESCUE_GATEWAY")
                  .field("target", tx_name(t))
                  .field("path", short_hid_path(gateway->path))
                  .field("rx_current", gateway->version)
                  .text());
      if (auto online = ensure_target_online(gateway->path, t, ctx.timings.device, ctx.timings.job_release_wait);
          !online)
        return online;
      upgrade::UpgradeRequest one{gateway->path, *firmware, t, static_cast<uint8_t>(1u << (t - 2)), false, force,
                                  std::nullopt};
      auto rescued = run_upgrade(one, ctx.timings.upgrade);
      if (!rescued) return Err(std::move(rescued.error()));
      ctx.out(ResultLine("HEADLESS_OTA_RESCUE_WRITTEN").field("target", tx_name(t)).field("expected", expected).text());
    }
    auto confirmed = wait_for_expected_version(t, expected, ctx.timings.ota.target_confirm, ctx, search);
    if (!confirmed) return Err(std::move(confirmed.error()));
    ctx.out(ResultLine("HEADLESS_OTA_TARGET_SUCCESS")
                .field("target", tx_name(t))
                .field("expected", expected)
                .field("final", *confirmed)
                .text());
    if (!finals.empty()) finals += ',';
    finals += fmt::format("{}={}", tx_name(t), *confirmed);
  }
  ctx.out(ResultLine("HEADLESS_OTA_SUCCESS").field("expected", expected).field("final", finals).text());
  return {};
}

}  // namespace dz::headless
