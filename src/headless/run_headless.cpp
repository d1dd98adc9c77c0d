/*
 * Matches the first argument against the names in a fixed table of modes and either prints the
 * matched mode's help or runs it with the remaining arguments. No match returns nullopt, which
 * leaves the command line to the caller. A mode reports through a Status, and this is the one
 * place that turns it into the failure line and the exit code. The help and the check for a help
 * word use the same option list of the mode.
 */
#include "headless/run_headless.hpp"

#include <array>
#include <vector>

#include "common/cli_options.hpp"
#include "headless/modes.hpp"
#include "headless/options.hpp"
#include "headless/output_format.hpp"

namespace dz::headless {

namespace {

// Built on first use, so it does not depend on the order in which other files' globals are set up.
// The size is repeated in headless_mode_names and both must change together.
const std::array<const ModeSpec*, 14>& modes() {
  static const std::array<const ModeSpec*, 14> table{
      &scan_mode(),        &tree_mode(),          &info_mode(),       &settings_mode(),   &rf_pair_mode(),
      &pair_info_mode(),   &ota_mode(),           &serial_scan_mode(), &serial_detect_mode(), &serial_ota_mode(),
      &ui_input_mode(),    &ui_state_mode(),      &ui_capture_mode(), &ui_batch_mode(),
  };
  return table;
}

constexpr cli::OptionDoc kHelpDoc{"-h, --help", {}, "prints this help and exits 0"};

}  // namespace

std::span<const ModeSpec* const> headless_modes() { return modes(); }

// The views point into the static specs and the span into a static array, so both stay valid after
// the call.
std::span<const std::string_view> headless_mode_names() {
  static const auto names = [] {
    std::array<std::string_view, 14> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = modes()[i]->name;
    return out;
  }();
  return names;
}

std::vector<std::string> mode_help_lines(const ModeSpec& mode) {
  std::string usage = "Usage: dezizovav " + std::string(mode.name);
  if (const std::string options = cli::synopsis(mode.options); !options.empty()) usage += ' ' + options;
  std::string summary(mode.summary);
  // Only a to z is raised: "scans the HID interfaces" becomes "Scans the HID interfaces". The
  // empty check protects summary[0].
  if (!summary.empty() && summary[0] >= 'a' && summary[0] <= 'z') summary[0] = static_cast<char>(summary[0] - 'a' + 'A');
  std::vector<std::string> lines{usage, summary + ".", "", "Options:"};
  std::vector<cli::OptionDoc> options = mode.options;
  options.push_back(kHelpDoc);
  for (auto& line : cli::option_help_lines(options)) lines.push_back(std::move(line));
  if (!mode.notes.empty()) {
    lines.emplace_back();
    lines.insert(lines.end(), mode.notes.begin(), mode.notes.end());
  }
  lines.emplace_back();
  for (auto& line : output_help_lines()) lines.push_back(std::move(line));
  return lines;
}

std::optional<int> run_headless(std::span<const std::string> args, const LineSink& out, const NoteSink& err,
                                const HeadlessTimings& timings, bool err_is_terminal) {
  if (args.empty()) return std::nullopt;
  const ModeSpec* mode = nullptr;
  for (const ModeSpec* candidate : modes()) {
    if (candidate->name == args.front()) mode = candidate;
  }
  if (!mode) return std::nullopt;
  const ModeArgs rest = args.subspan(1);
  Status outcome;
  // Asked before the mode runs, so help touches no device. The options are needed to tell a help
  // word from an option's value.
  if (cli::asks_for_help(rest, mode->options)) {
    for (const auto& line : mode_help_lines(*mode)) {
      if (outcome = out(line); !outcome) break;
    }
  } else {
    const ModeContext ctx{out, err, err_is_terminal, timings};
    outcome = mode->run(rest, ctx);
  }
  if (outcome) return 0;
  // The sink may be empty; the exit code is 1 either way.
  if (err) err(failure_line(outcome.error()));
  return 1;
}

std::optional<int> run_headless(int argc, char** argv, const HeadlessTimings& timings) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return run_headless(args, print_result_line, write_stderr_line, timings, stderr_is_terminal());
}

}  // namespace dz::headless
