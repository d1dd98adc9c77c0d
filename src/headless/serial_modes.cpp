// --headless-serial-scan, --headless-serial-detect and --headless-serial-ota.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "headless/modes.hpp"
#include "headless/options.hpp"
#include "headless/output_format.hpp"
#include "headless/serial_modes.hpp"
#include "serial_ota/console_scan.hpp"
#include "serial_ota/serial_upgrade.hpp"

namespace dz::headless {

Status headless_serial_scan(ModeArgs, const ModeContext& ctx) {
  auto entries = serial_ota::scan_serial_device_consoles(ctx.timings.serial);
  if (!entries) return Err(std::move(entries.error()));
  if (entries->empty()) {
    ctx.out(ResultLine("SERIAL_SCAN").word("none").text());
    return {};
  }
  const auto or_dash = [](const std::optional<std::string>& value) { return value ? *value : std::string("-"); };
  for (const auto& entry : *entries) {
    ctx.out(ResultLine("SERIAL_SCAN")
                .field("port", entry.port)
                .field("console", entry.isConsole)
                .field("label", or_dash(entry.label))
                .field("version", or_dash(entry.version))
                .field("sn", or_dash(entry.sn))
                .field("system", entry.system_name)
                .text());
  }
  return {};
}

Status headless_serial_detect(ModeArgs, const ModeContext& ctx) {
  auto port = serial_ota::detect_rx_serial_port(ctx.timings.serial);
  if (!port) return Err(std::move(port.error()));
  ctx.out(ResultLine("SERIAL_RX_PORT").word(*port).text());
  return {};
}

std::string serial_ota_ok_line(const serial_ota::SerialOtaResult& result) {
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
  std::optional<std::string> port, firmware;
  const std::vector<OptionSpec> specs{text_option("--port", port), text_option("--firmware", firmware)};
  if (auto scanned = scan_options(args, specs); !scanned) return scanned;
  if (!firmware) return Err("--firmware is required");
  if (!port) {
    auto detected = serial_ota::detect_rx_serial_port(ctx.timings.serial);
    if (!detected) return Err(std::move(detected.error()));
    ctx.out(ResultLine("SERIAL_RX_PORT").word(*detected).text());
    port = std::move(*detected);
  }
  auto result = serial_ota::run_serial_ota(nullptr, std::nullopt, *port, *firmware, ctx.timings.serial);
  if (!result) return Err(std::move(result.error()));
  ctx.out(serial_ota_ok_line(*result));
  return {};
}

}  // namespace dz::headless
