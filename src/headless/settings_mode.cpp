// --headless-settings: read every setting of a target, or write `--set` entries.
#include <array>
#include <vector>

#include "headless/device_choice.hpp"
#include "headless/modes.hpp"
#include "headless/options.hpp"
#include "headless/output_format.hpp"
#include "headless/settings_entries.hpp"
#include "headless/target_name.hpp"

namespace dz::headless {

namespace {

// The target is 1 unless --target changes it. An empty entries list is what makes the mode read
// instead of write.
struct SettingsOptions {
  uint8_t target = 1;
  std::optional<std::string> device_path;
  std::vector<std::string> entries;
};

// --set may be repeated and adds to the list in the order given. Only a missing text is refused at
// this point: "--set abc" is accepted by the scan and fails later in build_settings_patch for want
// of an '='.
const std::array<cli::Option<SettingsOptions>, 3> kSettingsOptions{{
    {{"--set", "KEY=VALUE", "write one setting; without --set every setting is read", {}, {}, false, true},
     [](SettingsOptions& o, std::optional<std::string_view> v) -> Status {
       if (!v) return Err("--set requires key=value");
       o.entries.emplace_back(*v);
       return {};
     }},
    {target_doc("the target whose settings are read or written"),
     [](SettingsOptions& o, std::optional<std::string_view> v) { return apply_target(o.target, v); }},
    {kDevicePathDoc, &cli::store_text<&SettingsOptions::device_path>},
}};

// The key list is generated from the settings table, so a new key shows up in the help by itself;
// only the two closing sentences are fixed text.
std::vector<std::string> settings_notes() {
  auto lines = settings_keys_help();
  lines.push_back("A later --set of the same key wins; keys not named are left as they are. The entries are read");
  lines.push_back("once the device is chosen, and the first bad one ends the mode before anything is written.");
  return lines;
}

}  // namespace

Status headless_settings(ModeArgs args, const ModeContext& ctx) {
  SettingsOptions o;
  if (auto scanned = cli::scan_options<SettingsOptions>(args, kSettingsOptions, o); !scanned) return scanned;

  // The device is chosen before the entries are looked at.
  auto path = ctx.choose_device_path(o.device_path, o.target);
  if (!path) return Err(std::move(path.error()));
  // Reading and writing end in the same kind of JSON line under different labels,
  // HEADLESS_SETTINGS_JSON and HEADLESS_SETTINGS_SET_JSON, so a caller can tell which one took
  // place.
  if (o.entries.empty()) {
    auto settings = device_service::get_device_settings_job(*path, o.target, ctx.timings.device);
    if (!settings) return Err(std::move(settings.error()));
    return ctx.out(json_line("HEADLESS_SETTINGS_JSON", to_compact(device_service::to_json(*settings))));
  }
  // All entries are turned into one patch before the write job is called. With one good and one
  // bad entry nothing is written, not even the good one.
  auto patch = build_settings_patch(o.entries);
  if (!patch) return Err(std::move(patch.error()));
  auto settings = device_service::set_device_settings_job(*path, o.target, std::move(*patch), ctx.timings.device);
  if (!settings) return Err(std::move(settings.error()));
  return ctx.out(json_line("HEADLESS_SETTINGS_SET_JSON", to_compact(device_service::to_json(*settings))));
}

// The notes are computed on the first call, together with the rest of the spec, and then kept.
const ModeSpec& settings_mode() {
  static const ModeSpec spec{"--headless-settings", "reads or writes device settings",
                             cli::docs_of<SettingsOptions>(kSettingsOptions), settings_notes(), headless_settings};
  return spec;
}

}  // namespace dz::headless
