#pragma once
// The mode handlers: each gets the arguments after its mode name, writes its
// result lines to `out` while it runs and returns success or one error text.
// Each mode is described once, by its ModeSpec: its option table drives the
// option scan, the mode's --help and the program's --help alike.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/cli_options.hpp"
#include "common/result.hpp"
#include "headless/mode_context.hpp"

namespace dz::headless {

using ModeArgs = std::span<const std::string>;

using ModeHandler = Status (*)(ModeArgs, const ModeContext&);

// One mode: its name, what it does, its options as the help shows them (the
// very rows its scan reads by), the help's lines after the options, and its
// handler.
struct ModeSpec {
  std::string_view name;
  std::string_view summary;
  std::vector<cli::OptionDoc> options;
  std::vector<std::string> notes;
  ModeHandler run;
};

Status headless_scan(ModeArgs args, const ModeContext& ctx);
Status headless_tree(ModeArgs args, const ModeContext& ctx);
Status headless_info(ModeArgs args, const ModeContext& ctx);
Status headless_rf_pair(ModeArgs args, const ModeContext& ctx);
Status headless_pair_info(ModeArgs args, const ModeContext& ctx);
Status headless_settings(ModeArgs args, const ModeContext& ctx);
Status headless_serial_scan(ModeArgs args, const ModeContext& ctx);
Status headless_serial_detect(ModeArgs args, const ModeContext& ctx);
Status headless_serial_ota(ModeArgs args, const ModeContext& ctx);
Status headless_ui_input(ModeArgs args, const ModeContext& ctx);
Status headless_ui_capture(ModeArgs args, const ModeContext& ctx);
Status headless_ui_state(ModeArgs args, const ModeContext& ctx);
Status headless_ui_batch(ModeArgs args, const ModeContext& ctx);
Status headless_ota(ModeArgs args, const ModeContext& ctx);

// The specs, one per mode family's file.
const ModeSpec& scan_mode();
const ModeSpec& tree_mode();
const ModeSpec& info_mode();
const ModeSpec& rf_pair_mode();
const ModeSpec& pair_info_mode();
const ModeSpec& settings_mode();
const ModeSpec& serial_scan_mode();
const ModeSpec& serial_detect_mode();
const ModeSpec& serial_ota_mode();
const ModeSpec& ui_input_mode();
const ModeSpec& ui_capture_mode();
const ModeSpec& ui_state_mode();
const ModeSpec& ui_batch_mode();
const ModeSpec& ota_mode();

// A part of --swipe: trimmed, then an unsigned 16-bit decimal, else
// "bad swipe coordinate '{}': {}" with the part as written.
Result<uint16_t> parse_coordinate(std::string_view part);

}  // namespace dz::headless
