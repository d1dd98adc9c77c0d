/*
 * Upgrades firmware from the command line and then polls the device until it reports the file's
 * version. The options are scanned and the file inspected before a device is looked for; the write
 * follows, and each target is confirmed after it. When a parallel write of a transmitter map
 * fails, the mode falls back to writing and confirming one transmitter after another through the
 * receiver. Targets are numbered 1 for the receiver and 2 to 5 for TX1 to TX4, so bit t - 2 of a
 * map stands for target t. A signal noted during a write lets that write end but skips the
 * confirmation.
 */
#include "headless/ota_mode.hpp"

#include <array>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/text_trim.hpp"
#include "headless/modes.hpp"
#include "headless/number_parse.hpp"
#include "headless/options.hpp"
#include "headless/output_format.hpp"
#include "headless/target_name.hpp"
#include "headless/uncut_write.hpp"
#include "protocol/frame.hpp"
#include "upgrade_service/firmware_files/firmware_inspection.hpp"
#include "upgrade_service/upgrade_driver.hpp"

namespace dz::headless {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Gives 0 to 15, or -1 for any other character; parse_target_map relies on the negative value to
// refuse it.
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
  // Only std::system_error, which a failed thread start throws, becomes an error result here;
  // other exceptions pass on to the caller.
  try {
    return upgrade::prepare_upgrade(nullptr, request, timings);
  } catch (const std::system_error& e) {
    return Err(fmt::format("升级任务失败：{}", e.what()));
  }
}

// The form in which versions are compared: "V1.2.3" and "1.2.3" both become "1.2.3". A text
// without digits or dots becomes empty, which wait_for_expected_version treats as no usable
// version.
std::string normal_version(std::string_view text) {
  text = text::trim(text, text::Blanks::ascii);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  return keep_version_chars(text);
}

// The target must be 2 to 5, as the index is not checked: 2 gives TX1 and 5 gives TX4. The callers
// keep to this by looping over exactly that range.
const char* tx_name(uint8_t target) {
  static const char* kNames[] = {"TX1", "TX2", "TX3", "TX4"};
  return kNames[target - 2];
}

// The defaults are what holds when an option is absent: the receiver as target, a forced write, no
// map. An absent map differs from a map of 0, so later code tests both the optional and its bits.
struct OtaOptions {
  uint8_t target = 1;
  std::optional<std::string> firmware, device_path;
  bool parallel = false, no_force = false, rx_stable = false;
  std::optional<uint8_t> target_map;
};

// Each row pairs an option's help with the function that stores its value. The same table feeds
// the scanner in headless_ota and the help in ota_mode, so a new option needs one row here and a
// larger array size.
const std::array<cli::Option<OtaOptions>, 7> kOtaOptions{{
    {target_doc("the target of the upgrade and of the version checks; with --target-map, the transmitter that the "
                "device search looks for"),
     [](OtaOptions& o, std::optional<std::string_view> v) { return apply_target(o.target, v); }},
    {{"--firmware", "FILE", "the firmware file to write",
      ".fw (RX, TX), .bin (RX, TX: a build's ota_upd.bin or ota_temp.bin), .ufw (BOX), .rq52fw (a package)", {},
      true},
     &cli::store_text<&OtaOptions::firmware>},
    {kDevicePathDoc, &cli::store_text<&OtaOptions::device_path>},
    {{"--parallel", {}, "write the transmitters of --target-map at once through the receiver; when that fails, each "
                        "is written alone (the rescue)"},
     &cli::set_flag<&OtaOptions::parallel>},
    {{"--no-force", {}, "keep the version gate: refuse a file of the same, an older or an unknown version", {},
      "the file is written whatever its version (forced)"},
     &cli::set_flag<&OtaOptions::no_force>},
    {{"--target-map", "MAP", "the transmitters to upgrade and to confirm one by one (needs --target tx1 to tx4)",
      "tx1 to tx4 joined by ',' (tx1,tx3), or 0x and one or two hexadecimal digits, bit 0 TX1 to bit 3 TX4 (0x05)",
      "none (--target alone)"},
     [](OtaOptions& o, std::optional<std::string_view> v) -> Status {
       if (!v) return Err("--target-map requires a value");
       auto map = parse_target_map(*v);
       if (!map) return Err(std::move(map.error()));
       o.target_map = *map;
       return {};
     }},
    {{"--rx-stable-ota", {}, "keep the receiver at low speed for the transfer (sets DEZIZOVAV_RX_STABLE_OTA=1 and "
                             "DEZIZOVAV_RX_FAST_OTA_SWITCH=0)"},
     &cli::set_flag<&OtaOptions::rx_stable>},
}};

// Who a write of the request reaches, and how to recover them when a second
// signal cuts it.
UncutWriteTexts write_texts(uint8_t target, std::optional<uint8_t> map) {
  // Lists the transmitters of the map by name, so 0x05 gives "TX1, TX3". Without a map, or with
  // one whose low four bits are clear, the name of the target itself is used.
  std::string names;
  for (uint8_t t = 2; map && t <= 5; ++t) {
    if (!(*map & (1u << (t - 2)))) continue;
    if (!names.empty()) names += ", ";
    names += tx_name(t);
  }
  if (names.empty()) names = protocol::target_name(target);
  // Transmitters are recovered one at a time through the receiver, so their advice differs from
  // that for other targets, where repeating the same command is enough.
  if (is_transmitter(target) || (map && (*map & 0x0F))) {
    return {names, "write each again alone through the receiver (--headless-ota --firmware FILE --target txN), as "
                   "the rescue does"};
  }
  return {names, "run the same --headless-ota command again to write it whole"};
}

// The upgrade under the interrupt hold.
UncutOutcome<upgrade::FirmwareInspection> write_firmware(const upgrade::UpgradeRequest& request,
                                                         const ModeContext& ctx) {
  // The time limit handed over comes from the same timings as the upgrade itself, so changing
  // those timings moves both together.
  return run_uncut(write_texts(request.target, request.target_map), ctx.timings.upgrade.longest_upgrade(),
                   [&] { return run_upgrade(request, ctx.timings.upgrade); });
}

constexpr std::string_view kStoppedAfterVerdict =
    "stopped after the device's verdict, as a signal asked; the new version was not confirmed";

}  // namespace

// Takes two forms, told apart by a lower-case "0x" at the start; "0X05" is therefore read as a
// target name and refused. The hexadecimal form may yield 0 or set bits above the four
// transmitters, while the list form yields only bits 0 to 3 and never 0. Callers have to mask with
// 0x0F before they conclude that a transmitter is named.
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
      // The value is limited, not the number of digits: "0x00ff" passes, while "0x1FF" goes 1, 31,
      // 511 and fails at the third digit. Checking after each digit also keeps n far from
      // overflowing on long input.
      if (n > 0xFF) return Err(std::string(kTooLarge));
    }
    return static_cast<uint8_t>(n);
  }
  uint8_t map = 0;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    // Without a further comma the piece runs to the end of the text. Blanks around a name are
    // dropped, and an empty piece is skipped, so "tx1,,tx3" and a trailing comma are accepted.
    std::string_view piece = text::trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start), text::Blanks::ascii);
    if (!piece.empty()) {
      auto target = parse_target_name(piece);
      if (!target) return Err(std::move(target.error()));
      if (*target < 2 || *target > 5) return Err(fmt::format("target-map only supports TX targets: {}", piece));
      // tx3 is target 4 and sets bit 2 (0x04). A name given twice sets the same bit again and
      // changes nothing.
      map |= static_cast<uint8_t>(1u << (*target - 2));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Reached with 0 when the text held nothing but commas and blanks.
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

// Polls with the given search until one of three ends: a match returns the device's own version
// text, a steady other version returns the mismatch error, and the deadline returns the time-out
// error with the last version seen. If the expected version has no digits or dots, the first two
// ends cannot occur and the wait lasts until the deadline.
Result<std::string> wait_for_expected_version(uint8_t target, const std::string& expected, milliseconds timeout,
                                              const ModeContext& ctx,
                                              const std::function<Result<FoundDevice>(uint8_t)>& search) {
  const auto start = SteadyClock::now();
  const auto deadline = start + timeout;
  const std::string want = normal_version(expected);
  std::string last;
  int repeats = 0;
  for (;;) {
    // The deadline is looked at only between searches: a search that began in time is finished and
    // its match still counts, even if the time has run out meanwhile. A time-out of zero fails
    // without any search.
    if (SteadyClock::now() >= deadline) {
      return Err(fmt::format("device did not report expected version within timeout: expected={} last={}", expected,
                             last));
    }
    // A failed search is no error here, since a restarting device may be away for a while. It
    // leaves the last version and the repeat count as they were.
    if (auto found = search(target)) {
      const std::string& cur = found->version;
      const std::string got = normal_version(cur);
      if (!want.empty() && got == want) return cur;
      // Counts equal readings in a row: 1.2, 1.2, 1.3 gives 1, 2, 1. A reading without a usable
      // version starts the count again, so it cannot build up to a mismatch.
      if (got.empty()) repeats = 1;
      else if (got == normal_version(last)) ++repeats;
      else repeats = 1;
      // Set after the comparison above, which needs the previous reading.
      last = cur;
      const auto elapsed = SteadyClock::now() - start;
      // Both conditions are needed: a device may go on reporting its old version for some time
      // before it restarts, so three quick equal readings alone prove nothing. Only a version that
      // is still repeated after mismatch_after ends the wait early.
      if (!want.empty() && repeats >= 3 && elapsed >= ctx.timings.ota.mismatch_after) {
        auto w = ctx.out(ResultLine("HEADLESS_OTA_VERSION_MISMATCH")
                             .field("expected", expected)
                             .field("final", cur)
                             .field("elapsed_s", static_cast<uint64_t>(duration_cast<seconds>(elapsed).count()))
                             .text());
        if (!w) return Err(std::move(w.error()));
        return Err(fmt::format("device reconnected but keeps reporting version {}, expected {}; transfer and "
                               "device-side verification succeeded, so the package's declared version (fw_ver.txt) "
                               "may not match the compiled firmware version",
                               cur, expected));
      }
    }
    std::this_thread::sleep_for(ctx.timings.ota.poll_pause);
  }
}

// Runs the whole mode and returns at the first error, including a result line that could not be
// written. Lines already printed stay, so their tags show how far the run came.
Status headless_ota(ModeArgs args, const ModeContext& ctx) {
  OtaOptions o;
  if (auto scanned = cli::scan_options<OtaOptions>(args, kOtaOptions, o); !scanned) return scanned;
  if (!o.firmware) return Err("--firmware is required");
  // Naming transmitters means them: a map with one is refused for a target
  // that is not a transmitter (the receiver by default), before any device
  // is opened, instead of writing the receiver's image.
  if (o.target_map && (*o.target_map & 0x0F) && !is_transmitter(o.target)) {
    return Err("--target-map needs --target tx1, tx2, tx3 or tx4 (the transmitter to upgrade through the receiver "
               "first)");
  }
  const bool force = !o.no_force;
  if (o.rx_stable) {
    // Set before any thread of the upgrade starts, which reads them when it transfers.
    ::setenv("DEZIZOVAV_RX_STABLE_OTA", "1", 1);
    ::setenv("DEZIZOVAV_RX_FAST_OTA_SWITCH", "0", 1);
  }
  // The file is read first as the upgrade will read it: one that cannot be
  // opened, read or used fails now, not after the device search.
  if (auto inspected = upgrade::inspect_firmware_file(*o.firmware, o.target, true); !inspected)
    return Err(std::move(inspected.error()));

  // Both branches fill the path to write to and the version running now. A search delivers the two
  // together; for a path given by the user the version is read separately.
  std::string path, current;
  if (!o.device_path) {
    auto found = ctx.find_device(o.target);
    if (!found) return Err(std::move(found.error()));
    path = std::move(found->path);
    current = std::move(found->version);
  } else {
    auto given = ctx.given_device_path(*o.device_path);
    if (!given) return Err(std::move(given.error()));
    path = std::move(*given);
    current = ctx.current_version(path, o.target);
  }
  // Printed before the write, so an output that is already broken ends the mode while the device
  // still has its old firmware.
  if (auto w = ctx.out(ResultLine("HEADLESS_OTA_DEVICE").field("path", short_hid_path(path)).field("current", current).text());
      !w)
    return w;
  ctx.wait_for_path(path);  // a version read that timed out may still hold it

  upgrade::UpgradeRequest request{path, *o.firmware, o.target, o.target_map, o.parallel, force, std::nullopt};
  auto upgraded = write_firmware(request, ctx);
  bool fallback = false;
  // Filled on both ways on: by the upgrade itself when it succeeded, or by a fresh inspection
  // before the rescue. The expected version below can therefore be read without a check.
  std::optional<upgrade::FirmwareInspection> inspection;
  if (upgraded.result) {
    inspection = std::move(*upgraded.result);
  } else {
    // A map without any transmitter has nobody to rescue, and a write that a
    // signal asked to stop ends at its verdict: the failure stands.
    if (!o.parallel || !o.target_map || (*o.target_map & 0x0F) == 0 || upgraded.interrupted)
      return Err(std::move(upgraded.result.error()));
    if (auto w = ctx.out(ResultLine("HEADLESS_OTA_PARALLEL_FALLBACK").field("reason", upgraded.result.error()).text());
        !w)
      return w;
    // The failed upgrade returned no inspection, so the file is read again to learn which version
    // the rescue has to confirm.
    auto inspected = upgrade::inspect_firmware(*o.firmware, o.target);
    if (!inspected) return Err(std::move(inspected.error()));
    inspection = std::move(*inspected);
    fallback = true;
  }
  const std::string expected = inspection->firmwareVersionDisplay;
  if (auto w = ctx.out(ResultLine("HEADLESS_OTA_WRITTEN").field("firmware", *o.firmware).field("expected", expected).text());
      !w)
    return w;
  // The write has succeeded at this point, so the mode ends with success, but without a
  // HEADLESS_OTA_SUCCESS line because no version was confirmed.
  if (upgraded.interrupted) {
    ctx.say(std::string(kStoppedAfterVerdict));
    return {};
  }

  auto search = [&ctx](uint8_t t) {
    return find_device_with_version(t, ctx.timings.ota.search, device_service_choice_ops(ctx.timings.device),
                                    ctx.timings.choice);
  };
  auto confirm = [&](uint8_t t, std::chrono::milliseconds timeout) {
    // Rounds up to whole seconds: 1500 ms is announced as 2 s, and a time-out below one second
    // does not appear as 0.
    ctx.tell(fmt::format("waiting up to {} s for {} to restart and report {}", (timeout.count() + 999) / 1000,
                         protocol::target_name(t), expected));
    return wait_for_expected_version(t, expected, timeout, ctx, search);
  };
  // Without a map there is a single target, and it gets the rx_confirm time-out even if it is a
  // transmitter; target_confirm applies to the targets of a map.
  if (!o.target_map) {
    auto final_version = confirm(o.target, ctx.timings.ota.rx_confirm);
    if (!final_version) return Err(std::move(final_version.error()));
    return ctx.out(ResultLine("HEADLESS_OTA_SUCCESS").field("expected", expected).field("final", *final_version).text());
  }

  std::string finals;
  // Goes through the map from TX1 to TX4. After a successful write each one is only confirmed; in
  // the rescue each is first written and then confirmed, so an error leaves the later ones
  // untouched by the rescue.
  for (uint8_t t = 2; t <= 5; ++t) {
    if (!(*o.target_map & (1u << (t - 2)))) continue;
    if (fallback) {
      // The receiver is searched anew for each transmitter, so the write uses the path it has now
      // and not the one found before the failed attempt or the previous rescue.
      auto gateway = ctx.find_device(1);
      if (!gateway) return Err(std::move(gateway.error()));
      if (auto w = ctx.out(ResultLine("HEADLESS_OTA_RESCUE_GATEWAY")
                               .field("target", tx_name(t))
                               .field("path", short_hid_path(gateway->path))
                               .field("rx_current", gateway->version)
                               .text());
          !w)
        return w;
      // The write goes through the receiver, so the transmitter has to be reachable there before
      // it starts.
      if (auto online = ensure_target_online(gateway->path, t, ctx.timings.device, ctx.timings.job_release_wait);
          !online)
        return online;
      // A map with just this transmitter's bit and parallel off make this a write of one device;
      // the force setting stays as the user chose it.
      upgrade::UpgradeRequest one{gateway->path, *o.firmware, t, static_cast<uint8_t>(1u << (t - 2)), false, force,
                                  std::nullopt};
      auto rescued = write_firmware(one, ctx);
      if (!rescued.result) return Err(std::move(rescued.result.error()));
      if (auto w = ctx.out(
              ResultLine("HEADLESS_OTA_RESCUE_WRITTEN").field("target", tx_name(t)).field("expected", expected).text());
          !w)
        return w;
      if (rescued.interrupted) {
        // Keeps the transmitters of the map that come after t. With map 0x0D and t = 2 the mask is
        // (2 << 0) - 1 = 1, which leaves 0x0C: TX3 and TX4 are still unwritten.
        const uint8_t left = static_cast<uint8_t>(*o.target_map & 0x0F & ~((2u << (t - 2)) - 1));
        if (left == 0) {
          ctx.say(std::string(kStoppedAfterVerdict));
          return {};
        }
        // Unlike a stop after the last transmitter, this one is a failure, because some of the
        // requested devices were not rescued. The text names them and says how to write them.
        return Err(fmt::format("rescue stopped by a signal after {}; {} not written: {}", tx_name(t),
                               write_texts(t, left).device, write_texts(t, left).recovery));
      }
    }
    auto confirmed = confirm(t, ctx.timings.ota.target_confirm);
    if (!confirmed) return Err(std::move(confirmed.error()));
    if (auto w = ctx.out(ResultLine("HEADLESS_OTA_TARGET_SUCCESS")
                             .field("target", tx_name(t))
                             .field("expected", expected)
                             .field("final", *confirmed)
                             .text());
        !w)
      return w;
    if (!finals.empty()) finals += ',';
    // Builds the final field of the success line, for example "TX1=1.2.3,TX3=1.2.3", with the
    // versions as the devices reported them.
    finals += fmt::format("{}={}", tx_name(t), *confirmed);
  }
  return ctx.out(ResultLine("HEADLESS_OTA_SUCCESS").field("expected", expected).field("final", finals).text());
}

// The description is built on the first call and lives until the process ends, so callers may keep
// the reference.
const ModeSpec& ota_mode() {
  static const ModeSpec spec{
      "--headless-ota",
      "upgrades one target or a set of transmitters over HID and waits for the new version",
      cli::docs_of<OtaOptions>(kOtaOptions),
      {"After the write the mode waits up to 240 s for the target (300 s for each transmitter of a target",
       "map) to restart and report the file's version. During the write a first Ctrl-C (SIGINT or",
       "SIGTERM) is noted and the write goes on to the device's verdict, after which the mode stops; a",
       "second one stops at once and leaves the device mid-upgrade."},
      headless_ota};
  return spec;
}

}  // namespace dz::headless
