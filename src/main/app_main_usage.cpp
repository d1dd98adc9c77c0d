#include "main/app_main_usage.hpp"

#include <array>
#include <fmt/format.h>
#include <string_view>

#include "headless/output_format.hpp"
#include "headless/run_headless.hpp"

namespace dz {

namespace {

constexpr std::string_view kHeadlessPrefix = "--headless-";

struct ModeUsage {
  std::string_view name;
  std::string_view options;
  std::string_view what;
};

// In the order the README lists the modes.
constexpr std::array<ModeUsage, 14> kModeUsage{{
    {"--headless-scan", "", "scans the HID interfaces"},
    {"--headless-tree", "[--device-path PATH]", "reads the receiver's device tree"},
    {"--headless-info", "[--target NAME] [--device-path PATH]", "reads one target's version and capabilities"},
    {"--headless-settings", "[--target NAME] [--device-path PATH] [--set KEY=VALUE]...",
     "reads or writes device settings"},
    {"--headless-rf-pair", "[--target NAME] [--action ACTION] [--slot N] [--clear-first] [--device-path PATH]",
     "controls RF pairing"},
    {"--headless-pair-info", "[--target NAME] [--device-path PATH]", "reads the receiver's pair table"},
    {"--headless-ota",
     "--firmware FILE [--target NAME] [--device-path PATH] [--parallel] [--no-force] [--target-map MAP] "
     "[--rx-stable-ota]",
     "upgrades one target or a set of transmitters over HID and waits for the new version"},
    {"--headless-serial-scan", "", "lists the devices' serial debug consoles"},
    {"--headless-serial-detect", "", "finds the receiver's serial console port"},
    {"--headless-serial-ota", "--firmware FILE [--port PORT]", "upgrades a device through its serial console"},
    {"--headless-ui-input",
     "--tap X,Y | --swipe X0,Y0,X1,Y1 | --gesture NAME [--x X] [--y Y] [--force] [--device-path PATH]",
     "sends a tap, swipe or gesture to the receiver's screen"},
    {"--headless-ui-state", "[--device-path PATH]", "reads the receiver's UI state"},
    {"--headless-ui-capture",
     "[--label TEXT] [--chunk-timeout-ms MS] [--total-timeout-ms MS] [--device-path PATH]",
     "captures the receiver's screen to PNG and JSON"},
    {"--headless-ui-batch",
     "--manifest FILE [--output-dir DIR] [--device-path PATH] [--stop-on-error | --continue-on-error]",
     "runs a UI step list"},
}};

void print_usage(const headless::LineSink& out) {
  out("Usage: dezizovav [MODE [OPTIONS...]]");
  out("       dezizovav --help | -h | --version");
  out("");
  out("Without a mode, opens the DeziZovav window. A mode runs one device, screen,");
  out("serial or upgrade operation without a window: result lines go to standard");
  out("output and the exit code is 0; a failure prints \"HEADLESS_FAIL <text>\" on");
  out("standard error and exits 1.");
  out("");
  out("Modes:");
  for (const auto& mode : kModeUsage) {
    out(fmt::format("  {}{}{}", mode.name, mode.options.empty() ? "" : " ", mode.options));
    out(fmt::format("      {}", mode.what));
  }
}

bool is_mode_name(std::string_view arg) {
  for (std::string_view name : headless::headless_mode_names()) {
    if (name == arg) return true;
  }
  return false;
}

std::string mode_list() {
  std::string list;
  for (const auto& mode : kModeUsage) {
    if (!list.empty()) list += ", ";
    list += mode.name;
  }
  return list;
}

}  // namespace

std::string_view program_version() { return DZ_PROGRAM_VERSION; }

std::optional<int> answer_start_questions(std::span<const std::string> args, const headless::LineSink& out,
                                          const headless::LineSink& fail) {
  if (args.empty()) return std::nullopt;
  const std::string& first = args.front();
  if (first == "--help" || first == "-h") {
    print_usage(out);
    return 0;
  }
  if (first == "--version") {
    out(fmt::format("dezizovav {}", program_version()));
    return 0;
  }
  if (first.starts_with(kHeadlessPrefix) && !is_mode_name(first)) {
    // The argument comes from the caller: its control characters are
    // blanked, as in result lines, so that it cannot add a line of its own.
    fail(headless::failure_line(fmt::format("unknown headless mode {}; modes: {}", first, mode_list())));
    return 1;
  }
  return std::nullopt;
}

}  // namespace dz
