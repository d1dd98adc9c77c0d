#include "headless/run_headless.hpp"

#include <array>
#include <functional>
#include <vector>

#include "headless/modes.hpp"
#include "headless/output_format.hpp"

namespace dz::headless {

namespace {

using Handler = Status (*)(ModeArgs, const ModeContext&);

struct Mode {
  std::string_view name;
  Handler handler;
};

const std::array<Mode, 14>& modes() {
  static const std::array<Mode, 14> table{{
      {"--headless-ota", headless_ota},
      {"--headless-scan", headless_scan},
      {"--headless-tree", headless_tree},
      {"--headless-info", headless_info},
      {"--headless-serial-scan", headless_serial_scan},
      {"--headless-serial-detect", headless_serial_detect},
      {"--headless-serial-ota", headless_serial_ota},
      {"--headless-rf-pair", headless_rf_pair},
      {"--headless-pair-info", headless_pair_info},
      {"--headless-ui-input", headless_ui_input},
      {"--headless-ui-state", headless_ui_state},
      {"--headless-ui-capture", headless_ui_capture},
      {"--headless-ui-batch", headless_ui_batch},
      {"--headless-settings", headless_settings},
  }};
  return table;
}

}  // namespace

std::span<const std::string_view> headless_mode_names() {
  static const auto names = [] {
    std::array<std::string_view, 14> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = modes()[i].name;
    return out;
  }();
  return names;
}

std::optional<int> run_headless(std::span<const std::string> args, const LineSink& out, const LineSink& fail,
                                const HeadlessTimings& timings) {
  if (args.empty()) return std::nullopt;
  const Mode* mode = nullptr;
  for (const auto& candidate : modes()) {
    if (candidate.name == args.front()) mode = &candidate;
  }
  if (!mode) return std::nullopt;
  const ModeContext ctx{out, timings};
  Status outcome = mode->handler(args.subspan(1), ctx);
  if (outcome) return 0;
  fail(failure_line(outcome.error()));
  return 1;
}

std::optional<int> run_headless(int argc, char** argv, const HeadlessTimings& timings) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return run_headless(args, write_stdout_line, [](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  }, timings);
}

}  // namespace dz::headless
