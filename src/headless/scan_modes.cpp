// --headless-scan, --headless-tree and --headless-info.
#include <fmt/format.h>
#include <vector>

#include "headless/device_choice.hpp"
#include "headless/modes.hpp"
#include "headless/options.hpp"
#include "headless/output_format.hpp"
#include "headless/target_name.hpp"

namespace dz::headless {

namespace {

std::string join_blank(ModeArgs args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

std::string hex4(uint16_t value) { return fmt::format("0x{:04x}", value); }

}  // namespace

Status headless_scan(ModeArgs args, const ModeContext& ctx) {
  if (!args.empty()) return Err(fmt::format("unknown argument: {}", join_blank(args)));
  auto scanned = headless_hid_scan(ctx.timings.scan_wait);
  if (!scanned) return Err(std::move(scanned.error()));
  Json list = Json::array();
  for (const auto& entry : *scanned) list.push_back(hid_transport::to_json(entry));
  ctx.out(json_line("HEADLESS_SCAN_JSON", to_compact(list)));
  for (const auto& entry : *scanned) {
    ctx.out(ResultLine("HEADLESS_SCAN_DEVICE")
            .field("path", short_hid_path(entry.path))
            .field("physical", entry.physical_id)
            .field("source", entry.source)
            .formatted("product", debug_text(entry.product))
            .formatted("serial", debug_text(entry.serial))
            .formatted("usage_page", hex4(entry.usage_page))
            .formatted("usage", hex4(entry.usage))
            .field("protocol_ok", entry.protocol_ok)
            .formatted("hello", debug_text(entry.hello))
            .formatted("role", debug_text(entry.role))
            .text());
  }
  return {};
}

Status headless_tree(ModeArgs args, const ModeContext& ctx) {
  std::optional<std::string> device_path;
  const std::vector<OptionSpec> specs{text_option("--device-path", device_path)};
  if (auto scanned = scan_options(args, specs); !scanned) return scanned;

  std::string path, current;
  if (!device_path) {
    auto found = ctx.find_device(1);
    if (!found) return Err(std::move(found.error()));
    path = std::move(found->path);
    current = std::move(found->version);
  } else {
    path = *device_path;
    current = ctx.current_version(path, 1);
  }
  ctx.out(ResultLine("HEADLESS_TREE_DEVICE").field("path", short_hid_path(path)).field("current", current).text());
  ctx.wait_for_path(path);  // a version read that timed out may still hold it

  auto tree = device_service::get_device_tree_job(path, ctx.timings.device);
  if (!tree) return Err(std::move(tree.error()));
  ctx.out(json_line("HEADLESS_TREE_JSON", to_compact(device_service::to_json(*tree))));
  for (const auto& node : *tree) {
    ctx.out(ResultLine("HEADLESS_TREE_NODE")
            .field("target", node.target)
            .field("name", node.name)
            .field("present", node.present)
            .field("online", node.online)
            .formatted("battery", node.battery ? fmt::format("{}", *node.battery) : std::string("unknown"))
            .text());
  }
  return {};
}

Status headless_info(ModeArgs args, const ModeContext& ctx) {
  std::optional<std::string> device_path;
  uint8_t target = 1;
  const std::vector<OptionSpec> specs{text_option("--device-path", device_path), target_option(target)};
  if (auto scanned = scan_options(args, specs); !scanned) return scanned;

  auto chosen = ctx.choose_device_path(device_path, target);
  if (!chosen) return Err(std::move(chosen.error()));
  const std::string& path = *chosen;
  if (auto online = ensure_target_online(path, target, ctx.timings.device, ctx.timings.job_release_wait); !online)
    return online;
  auto version = device_service::get_device_info_job(path, target, ctx.timings.version_wait, ctx.timings.device);
  if (!version) return Err(std::move(version.error()));
  ctx.out(ResultLine("HEADLESS_INFO")
          .field("path", short_hid_path(path))
          .field("target", target)
          .field("version", version->versionDisplay)
          .formatted("code", debug_number(version->versionCode))
          .formatted("name", debug_text(version->versionName))
          .field("source", version->source)
          .formatted("capabilities",
                     version->capabilities ? fmt::format("0x{:08x}", *version->capabilities) : std::string("none"))
          .text());
  return {};
}

}  // namespace dz::headless
