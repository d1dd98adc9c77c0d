#pragma once
// What the real HID library and the raw long-report handles of Linux share:
// where sysfs and the device nodes are, the hub that owns the open nodes, and
// where a failed open is logged. The defaults are the real system and the
// application log; tests point them at a fake sysfs tree and fake nodes.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/hid/hid_library.hpp"
#include "platform/hid/hidraw_hub_linux.hpp"
#include "platform/hid/hidraw_sysfs_linux.hpp"
#include "platform/hid/raw_hid.hpp"

namespace dz::platform {

// The rules file that gives the logged-in user access to the family's nodes.
inline constexpr std::string_view kUdevRulesFile = "packaging/linux/70-dezizovav.rules";
inline constexpr std::string_view kInstalledUdevRulesFile = "/etc/udev/rules.d/70-dezizovav.rules";

// Nodes whose permission failure or refusal was logged: once per node, since
// every scan (and every poll of the page) opens them again.
struct LoggedNodes {
  std::mutex mutex;
  std::set<std::string> nodes;
};

// The ids of the node behind an opened descriptor: an errno value when it
// has none (the real one is hidraw_device_ids).
using DeviceIdsCall = std::function<std::expected<HidIds, int>(int fd)>;

struct HidrawPlatform {
  HidrawSysfs where;
  std::shared_ptr<HidrawHub> hub;
  DeviceIdsCall device_ids;
  HidrawTimings timings;
  std::function<void(const std::string&)> log;  // one application log line
  std::shared_ptr<LoggedNodes> logged = std::make_shared<LoggedNodes>();
};

// The real system, the shared hub and the application log.
HidrawPlatform default_hidraw_platform();

// The node and the route behind an interface path: a path of the listing,
// or the path of a hidraw node itself, which opens the whole node (every
// report). A path in the interface form that the listing does not give is
// ENOENT.
struct ResolvedInterface {
  std::string node;
  ReportRoute route;
  bool numbered_reports = false;
  size_t output_report_length = 0;  // Windows count; 0 when unknown
  bool whole_node = false;          // the path of a node itself, not one of the listing's
};
std::expected<ResolvedInterface, int> resolve_interface_path(const HidrawSysfs& where, const std::string& path);

// A node given by its own path may be any maker's (a keyboard, a security
// key), and the device link writes protocol frames to it: only nodes of the
// family's vendors are used. The refusal: "device {} is not an RQ52 device
// (USB vendor {:04x})" with the path as given, or with "unknown" when the
// node's ids cannot be read.
Status check_family_ids(const std::expected<HidIds, int>& ids, const std::string& node);

// Attaches a handle for a resolved interface. A node given by its own path is
// checked on the descriptor that was opened, before any handle can write to
// it, so that a link changed after the path was resolved cannot lead to an
// unchecked node: the error is then EPERM, with the refusal's text in
// `refusal`.
std::expected<std::unique_ptr<HidrawPort>, int> attach_interface(const HidrawPlatform& platform,
                                                                 const ResolvedInterface& resolved,
                                                                 std::optional<std::string>& refusal);

// Logs a permission failure once per node, with the rules file that grants
// access; other failures are left to the caller's error text.
void log_open_failure(const HidrawPlatform& platform, const std::string& path, const std::string& node, int error);

// Logs a node refused by check_family_ids, once per node.
void log_refused_node(const HidrawPlatform& platform, const std::string& node, const std::string& text);

std::shared_ptr<HidLibrary> make_hidraw_library(HidrawPlatform platform);
std::shared_ptr<RawHid> make_hidraw_raw_hid(HidrawPlatform platform);

}  // namespace dz::platform
