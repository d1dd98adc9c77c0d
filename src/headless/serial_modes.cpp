// --headless-serial-scan, --headless-serial-detect and --headless-serial-ota.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "headless/modes.hpp"
#include "headless/options.hpp"
#include "headless/output_format.hpp"
#include "headless/serial_modes.hpp"
#include "headless/uncut_write.hpp"
#include "serial_ota/aota_image.hpp"
#include "serial_ota/console_scan.hpp"
#include "serial_ota/serial_upgrade.hpp"

namespace dz::headless {

namespace {

// Both stay empty until given, and the two cases differ: without a port one is searched for,
// without a firmware file the mode fails.
struct SerialOtaOptions {
  std::optional<std::string> port;
  std::optional<std::string> firmware;
};

// The row marks --firmware as required, but the check itself is in headless_serial_ota. That check
// also covers --firmware as the last argument with no file after it, which leaves the field empty
// and gives the same text.
const std::array<cli::Option<SerialOtaOptions>, 2> kSerialOtaOptions{{
    {{"--port", "PORT", "the serial port of the receiver's debug console, used as it is", "a port name such as /dev/ttyUSB0",
      "the port on which the receiver's console shows itself, tried port by port"},
     &cli::store_text<&SerialOtaOptions::port>},
    {{"--firmware", "FILE", "the firmware file to send", "a file that holds an AOTA image (.fw or .bin)", {}, true},
     &cli::store_text<&SerialOtaOptions::firmware>},
}};

// The file checks that the transfer makes first, made before a port is
// looked for: a missing or unreadable file fails at once.
Status check_serial_firmware(const std::string& path) {
  // Only success matters here: the bytes and the located image are dropped at the end, and the
  // transfer later gets the path, not this content.
  auto file = serial_ota::read_firmware_file(path);
  if (!file) return Err(std::move(file.error()));
  if (auto located = serial_ota::locate_aota_image(*file); !located) return Err(std::move(located.error()));
  return {};
}

}  // namespace

// The arguments are left unnamed because they are ignored. A scan that finds nothing is a success
// and prints "SERIAL_SCAN none"; only a scan that fails ends the mode with an error.
Status headless_serial_scan(ModeArgs, const ModeContext& ctx) {
  auto entries = serial_ota::scan_serial_device_consoles(ctx.timings.serial);
  if (!entries) return Err(std::move(entries.error()));
  if (entries->empty()) return ctx.out(ResultLine("SERIAL_SCAN").word("none").text());
  // An absent text becomes "-", so each line carries the same fields and can be split the same
  // way.
  const auto or_dash = [](const std::optional<std::string>& value) { return value ? *value : std::string("-"); };
  for (const auto& entry : *entries) {
    auto w = ctx.out(ResultLine("SERIAL_SCAN")
                         .field("port", entry.port)
                         .field("console", entry.isConsole)
                         .field("label", or_dash(entry.label))
                         .field("version", or_dash(entry.version))
                         .field("sn", or_dash(entry.sn))
                         .field("system", entry.system_name)
                         .text());
    // The first failed write ends the listing; the remaining entries are not printed.
    if (!w) return w;
  }
  return {};
}

// Prints the same SERIAL_RX_PORT line as headless_serial_ota does when it has to find the port
// itself, so a caller can read both alike.
Status headless_serial_detect(ModeArgs, const ModeContext& ctx) {
  auto port = serial_ota::detect_rx_serial_port(ctx.timings.serial);
  if (!port) return Err(std::move(port.error()));
  return ctx.out(ResultLine("SERIAL_RX_PORT").word(*port).text());
}

std::string serial_ota_ok_line(const serial_ota::SerialOtaResult& result) {
  // The divisor is at least a millisecond, which avoids dividing by zero: 2048 bytes in 0 s give 2
  // KB / 0.001 s = 2000.0KB/s. For 1048576 bytes in 20 s the result is 1024 / 20 = 51.2KB/s. The
  // elapsed field below still prints the measured time, without this floor.
  const double rate = static_cast<double>(result.bytesSent) / 1024.0 / std::max(result.elapsedSecs, 0.001);
  return ResultLine("SERIAL_OTA_OK")
      .field("port", result.port)
      .field("bytes", result.bytesSent)
      .formatted("elapsed", fmt::format("{:.1f}s", result.elapsedSecs))
      .formatted("rate", fmt::format("{:.1f}KB/s", rate))
      .field("boot_confirmed", result.bootConfirmed)
      .field("installed_version", result.installedVersion.value_or("unknown"))
      .field("sn", result.deviceSn.value_or("unknown"))
      .text();
}

Status headless_serial_ota(ModeArgs args, const ModeContext& ctx) {
  SerialOtaOptions o;
  if (auto scanned = cli::scan_options<SerialOtaOptions>(args, kSerialOtaOptions, o); !scanned) return scanned;
  // The checks run from cheap to costly: options, then the file, then the ports. A wrong command
  // line or file therefore fails before any port is opened.
  if (!o.firmware) return Err("--firmware is required");
  if (auto checked = check_serial_firmware(*o.firmware); !checked) return checked;
  if (!o.port) {
    auto detected = serial_ota::detect_rx_serial_port(ctx.timings.serial);
    if (!detected) return Err(std::move(detected.error()));
    // Printed before the transfer starts, so the port is known even if the upgrade fails
    // afterwards. The port is moved from only after this line has used it.
    if (auto w = ctx.out(ResultLine("SERIAL_RX_PORT").word(*detected).text()); !w) return w;
    o.port = std::move(*detected);
  }
  // o.port is set by now, either from the option or from the detection above, so it can be read
  // without a further check.
  const UncutWriteTexts texts{fmt::format("the device on {}", *o.port),
                              "run the same --headless-serial-ota command again to write it whole"};
  // Rounded up to whole milliseconds, so the bound is never shorter than the longest upgrade: 1.5
  // ms becomes 2 ms, where a plain cast would give 1 ms.
  const auto longest = std::chrono::ceil<std::chrono::milliseconds>(ctx.timings.serial.longest_upgrade());
  // The transfer runs inside run_uncut so that a first interrupt does not stop it halfway, which
  // would leave the device mid-upgrade. The lambda borrows o and ctx, so both have to outlive the
  // run.
  auto written = run_uncut(texts, longest, [&] {
    return serial_ota::run_serial_ota(nullptr, std::nullopt, *o.port, *o.firmware, ctx.timings.serial);
  });
  if (!written.result) return Err(std::move(written.result.error()));
  return ctx.out(serial_ota_ok_line(*written.result));
}

// The empty option list matches the handler, which reads no arguments. An option added here would
// appear in the help and still be ignored.
const ModeSpec& serial_scan_mode() {
  static const ModeSpec spec{"--headless-serial-scan",
                             "lists the devices' serial debug consoles",
                             {},
                             {"Probes every serial port at once; takes no option (other arguments are ignored)."},
                             headless_serial_scan};
  return spec;
}

const ModeSpec& serial_detect_mode() {
  static const ModeSpec spec{"--headless-serial-detect",
                             "finds the receiver's serial console port",
                             {},
                             {"Tries the serial ports one after another; takes no option (other arguments are ignored)."},
                             headless_serial_detect};
  return spec;
}

// The notes describe behaviour that lies in headless_serial_ota and run_uncut; a change to the
// printed port line or to the handling of interrupts must be repeated here.
const ModeSpec& serial_ota_mode() {
  static const ModeSpec spec{"--headless-serial-ota",
                             "upgrades a device through its serial console",
                             cli::docs_of<SerialOtaOptions>(kSerialOtaOptions),
                             {"Without --port the found port is printed first (SERIAL_RX_PORT). During the transfer a first",
                              "Ctrl-C (SIGINT or SIGTERM) is noted and the upgrade goes on to the device's verdict; a second",
                              "one stops at once and leaves the device mid-upgrade."},
                             headless_serial_ota};
  return spec;
}

}  // namespace dz::headless
