// --headless-rf-pair and --headless-pair-info.
#include <fmt/format.h>
#include <vector>

#include "headless/device_choice.hpp"
#include "headless/modes.hpp"
#include "headless/number_parse.hpp"
#include "headless/options.hpp"
#include "headless/output_format.hpp"
#include "headless/pair_modes.hpp"
#include "headless/target_name.hpp"

namespace dz::headless {

Result<uint8_t> parse_rf_pair_action(std::optional<std::string_view> value) {
  if (!value) return 1;
  const std::string lowered = ascii_lower(*value);
  if (lowered == "1" || lowered == "start" || lowered == "start_pair") return 1;
  if (lowered == "2" || lowered == "stop" || lowered == "stop_pair") return 2;
  if (lowered == "3" || lowered == "clear" || lowered == "clear_pair") return 3;
  if (lowered == "4" || lowered == "query" || lowered == "query_state") return 4;
  return Err(fmt::format("unsupported rf pair action: {}", lowered));
}

Status headless_rf_pair(ModeArgs args, const ModeContext& ctx) {
  uint8_t target = 1, action = 1, slot = 0;
  bool clear_first = false;
  std::optional<std::string> device_path;
  const std::vector<OptionSpec> specs{
      target_option(target),
      {"--action", true,
       [&](std::optional<std::string_view> value) -> Status {
         auto parsed = parse_rf_pair_action(value);
         if (!parsed) return Err(std::move(parsed.error()));
         action = *parsed;
         return {};
       }},
      {"--slot", true,
       [&](std::optional<std::string_view> value) -> Status {
         if (!value) return Err("--slot requires a value");
         auto parsed = parse_unsigned<uint8_t>(*value);
         if (!parsed) return Err(std::move(parsed.error()));
         slot = *parsed;
         return {};
       }},
      flag_option("--clear-first", clear_first),
      text_option("--device-path", device_path)};
  if (auto scanned = scan_options(args, specs); !scanned) return scanned;

  auto path = ctx.choose_device_path(device_path, target);
  if (!path) return Err(std::move(path.error()));
  auto accepted = device_service::rf_pair_control_job(*path, target, action, slot, clear_first, ctx.timings.device);
  if (!accepted) return Err(std::move(accepted.error()));
  ctx.out(ResultLine("HEADLESS_RF_PAIR_OK")
          .field("path", short_hid_path(*path))
          .field("target", target)
          .field("action", action)
          .field("slot", slot)
          .field("clear_first", clear_first)
          .text());
  return {};
}

Status headless_pair_info(ModeArgs args, const ModeContext& ctx) {
  uint8_t target = 1;
  std::optional<std::string> device_path;
  const std::vector<OptionSpec> specs{target_option(target), text_option("--device-path", device_path)};
  if (auto scanned = scan_options(args, specs); !scanned) return scanned;

  auto path = ctx.choose_device_path(device_path, target);
  if (!path) return Err(std::move(path.error()));
  auto table = device_service::get_pair_info_job(*path, ctx.timings.device);
  if (!table) return Err(std::move(table.error()));
  ctx.out(json_line("HEADLESS_PAIR_INFO_JSON", to_compact(device_service::to_json(*table))));
  for (const auto& entry : *table) {
    ctx.out(ResultLine("HEADLESS_PAIR_RECORD")
            .field("target", entry.target)
            .field("name", entry.name)
            .field("slot", entry.slot)
            .field("paired", entry.paired)
            .field("online", entry.online)
            .field("audio", entry.audioReady)
            .field("data", entry.dataReady)
            .field("access", entry.accessCode.value_or("none"))
            .text());
  }
  return {};
}

}  // namespace dz::headless
