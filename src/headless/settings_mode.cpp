// --headless-settings: read every setting of a target, or write `--set` entries.
#include <vector>

#include "headless/device_choice.hpp"
#include "headless/modes.hpp"
#include "headless/options.hpp"
#include "headless/output_format.hpp"
#include "headless/settings_entries.hpp"
#include "headless/target_name.hpp"

namespace dz::headless {

Status headless_settings(ModeArgs args, const ModeContext& ctx) {
  uint8_t target = 1;
  std::optional<std::string> device_path;
  std::vector<std::string> entries;
  const std::vector<OptionSpec> specs{
      {"--set", true,
       [&](std::optional<std::string_view> value) -> Status {
         if (!value) return Err("--set requires key=value");
         entries.emplace_back(*value);
         return {};
       }},
      target_option(target), text_option("--device-path", device_path)};
  if (auto scanned = scan_options(args, specs); !scanned) return scanned;

  // The device is chosen before the entries are looked at.
  auto path = ctx.choose_device_path(device_path, target);
  if (!path) return Err(std::move(path.error()));
  if (entries.empty()) {
    auto settings = device_service::get_device_settings_job(*path, target, ctx.timings.device);
    if (!settings) return Err(std::move(settings.error()));
    ctx.out(json_line("HEADLESS_SETTINGS_JSON", to_compact(device_service::to_json(*settings))));
    return {};
  }
  auto patch = build_settings_patch(entries);
  if (!patch) return Err(std::move(patch.error()));
  auto settings = device_service::set_device_settings_job(*path, target, std::move(*patch), ctx.timings.device);
  if (!settings) return Err(std::move(settings.error()));
  ctx.out(json_line("HEADLESS_SETTINGS_SET_JSON", to_compact(device_service::to_json(*settings))));
  return {};
}

}  // namespace dz::headless
