// --headless-scan, --headless-tree and --headless-info.
#include <fmt/format.h>
#include <array>
#include <vector>

#include "headless/device_choice.hpp"
#include "headless/modes.hpp"
#include "headless/options.hpp"
#include "headless/output_format.hpp"
#include "headless/target_name.hpp"

namespace dz::headless {

namespace {

// The blank is added only once something has been collected, so empty words at the start leave no
// trace: "" and "a" give "a", while "a", "" and "b" give "a", two blanks and "b".
std::string join_blank(ModeArgs args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

// Pads to four lower-case digits, so 1 prints as 0x0001 and every uint16_t value has the same
// width.
std::string hex4(uint16_t value) { return fmt::format("0x{:04x}", value); }

// There is no target here: the tree mode looks for a device and reads its version with target 1 in
// both of its branches.
struct TreeOptions {
  std::optional<std::string> device_path;
};

const std::array<cli::Option<TreeOptions>, 1> kTreeOptions{{
    {kReceiverPathDoc, &cli::store_text<&TreeOptions::device_path>},
}};

// Target 1 is what a run without --target reads.
struct InfoOptions {
  uint8_t target = 1;
  std::optional<std::string> device_path;
};

// scan_options fills InfoOptions from this table and info_mode takes its help from it, so the two
// cannot name different options.
const std::array<cli::Option<InfoOptions>, 2> kInfoOptions{{
    {target_doc("the target whose version and capabilities are read"),
     [](InfoOptions& o, std::optional<std::string_view> v) { return apply_target(o.target, v); }},
    {kDevicePathDoc, &cli::store_text<&InfoOptions::device_path>},
}};

}  // namespace

// Any word at all is refused, before the scan starts. After it, the complete list goes out as one
// JSON line, followed by one line for each interface.
Status headless_scan(ModeArgs args, const ModeContext& ctx) {
  if (!args.empty()) return Err(cli::unknown_argument(join_blank(args)));
  auto scanned = headless_hid_scan(ctx.timings.scan_wait);
  if (!scanned) return Err(std::move(scanned.error()));
  // Starting from an explicit array makes a scan without results print [], so a reader of the line
  // gets a list in either case.
  Json list = Json::array();
  for (const auto& entry : *scanned) list.push_back(hid_transport::to_json(entry));
  if (auto w = ctx.out(json_line("HEADLESS_SCAN_JSON", to_compact(list))); !w) return w;
  for (const auto& entry : *scanned) {
    // Texts that may be missing go through debug_text, which keeps a missing product (None) apart
    // from an empty one (Some("")). They are added with formatted because they already have their
    // final form; the path goes through field.
    auto w = ctx.out(ResultLine("HEADLESS_SCAN_DEVICE")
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
    if (!w) return w;
  }
  return {};
}

// Both ways of getting a path also yield the version for current=, and that line is printed before
// the tree is read. If the tree read then fails, the device line is already out.
Status headless_tree(ModeArgs args, const ModeContext& ctx) {
  TreeOptions o;
  if (auto scanned = cli::scan_options<TreeOptions>(args, kTreeOptions, o); !scanned) return scanned;

  std::string path, current;
  if (!o.device_path) {
    // The search returns the version together with the path, so no separate version read is needed
    // in this branch.
    auto found = ctx.find_device(1);
    if (!found) return Err(std::move(found.error()));
    path = std::move(found->path);
    current = std::move(found->version);
  } else {
    // The given path has to be resolved first, because the version is read through the result. An
    // error here ends the mode, while current_version returns a plain text and so cannot end it.
    auto given = ctx.given_device_path(*o.device_path);
    if (!given) return Err(std::move(given.error()));
    path = std::move(*given);
    current = ctx.current_version(path, 1);
  }
  if (auto w = ctx.out(ResultLine("HEADLESS_TREE_DEVICE").field("path", short_hid_path(path)).field("current", current).text());
      !w)
    return w;
  ctx.wait_for_path(path);  // a version read that timed out may still hold it

  auto tree = device_service::get_device_tree_job(path, ctx.timings.device);
  if (!tree) return Err(std::move(tree.error()));
  if (auto w = ctx.out(json_line("HEADLESS_TREE_JSON", to_compact(device_service::to_json(*tree)))); !w) return w;
  // A node without a battery value prints battery=unknown. The test is for presence and not for
  // the number, so a reported 0 still prints as 0.
  for (const auto& node : *tree) {
    auto w = ctx.out(ResultLine("HEADLESS_TREE_NODE")
                         .field("target", node.target)
                         .field("name", node.name)
                         .field("present", node.present)
                         .field("online", node.online)
                         .formatted("battery", node.battery ? fmt::format("{}", *node.battery) : std::string("unknown"))
                         .text());
    if (!w) return w;
  }
  return {};
}

// The order matters: options, path, online check, version. The path depends on the target, and the
// version is asked for only once the target has proved to be online.
Status headless_info(ModeArgs args, const ModeContext& ctx) {
  InfoOptions o;
  if (auto scanned = cli::scan_options<InfoOptions>(args, kInfoOptions, o); !scanned) return scanned;

  auto chosen = ctx.choose_device_path(o.device_path, o.target);
  if (!chosen) return Err(std::move(chosen.error()));
  // Refers into chosen, which must therefore stay unmoved until the result line is built.
  const std::string& path = *chosen;
  // A target that is not online ends the mode here with the error of this check, before any
  // version request is sent.
  if (auto online = ensure_target_online(path, o.target, ctx.timings.device, ctx.timings.job_release_wait); !online)
    return online;
  auto version = device_service::get_device_info_job(path, o.target, ctx.timings.version_wait, ctx.timings.device);
  if (!version) return Err(std::move(version.error()));
  // A missing code or name prints as None. Capabilities are padded to eight hex digits, so 5
  // becomes 0x00000005; a present value of 0 prints as 0x00000000, and only an absent one as none.
  return ctx.out(ResultLine("HEADLESS_INFO")
                     .field("path", short_hid_path(path))
                     .field("target", o.target)
                     .field("version", version->versionDisplay)
                     .formatted("code", debug_number(version->versionCode))
                     .formatted("name", debug_text(version->versionName))
                     .field("source", version->source)
                     .formatted("capabilities", version->capabilities ? fmt::format("0x{:08x}", *version->capabilities)
                                                                      : std::string("none"))
                     .text());
}

// The empty third member is the option list, so the usage line ends after the mode's name. The 18
// s in the note is fixed text, while the wait itself comes from ctx.timings.scan_wait; changing
// one does not change the other.
const ModeSpec& scan_mode() {
  static const ModeSpec spec{"--headless-scan",
                             "scans the HID interfaces",
                             {},
                             {"Scans once, waiting at most 18 s, and takes no option. Each interface's path= is a short",
                              "path that --device-path of the other modes takes back."},
                             headless_scan};
  return spec;
}

// docs_of runs once, on the first call, and the spec then keeps the option texts for later help
// requests.
const ModeSpec& tree_mode() {
  static const ModeSpec spec{"--headless-tree", "reads the receiver's device tree",
                             cli::docs_of<TreeOptions>(kTreeOptions), {}, headless_tree};
  return spec;
}

// The summary starts in lower case and has no full stop because mode_help_lines adds both. The
// notes are printed line by line as they stand, so they have to be wrapped by hand.
const ModeSpec& info_mode() {
  static const ModeSpec spec{"--headless-info",
                             "reads one target's version and capabilities",
                             cli::docs_of<InfoOptions>(kInfoOptions),
                             {"A transmitter is read through a receiver on USB, and only when the receiver's tree shows",
                              "it online."},
                             headless_info};
  return spec;
}

}  // namespace dz::headless
