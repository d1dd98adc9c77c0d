/*
 * Connects the hidraw code to the running system and turns an interface path into an attached
 * handle. A path is first resolved against a fresh sysfs listing, and then attached through the
 * hub. A path outside the listing is taken as a node of its own, whose vendor is checked on the
 * opened descriptor. Failures and refusals are logged once per node through a set shared by copies
 * of the same platform value.
 */
#include "platform/hid/hidraw_platform_linux.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "app_log/app_log.hpp"
#include "common/os_error.hpp"
#include "platform/hid/hid_backend.hpp"
#include "platform/hid/hidraw_node_linux.hpp"

namespace dz::platform {

// Each call makes a new logged set, so the library and the raw handles each log a node once on
// their own.
HidrawPlatform default_hidraw_platform() {
  HidrawPlatform p;
  p.hub = default_hidraw_hub();
  p.device_ids = hidraw_device_ids;
  p.log = [](const std::string& line) { (void)app_log::append_app_log(line); };
  return p;
}

std::expected<ResolvedInterface, int> resolve_interface_path(const HidrawSysfs& where, const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::unexpected(ENOENT);
  for (auto& c : list_hidraw_collections(where)) {
    if (c.info.path != path) continue;
    return ResolvedInterface{c.node.string(), std::move(c.route), c.numbered_reports, c.output_report_length};
  }
  // Such a path can only come from a listing, so it is reported as gone instead of being tried as
  // a file name.
  if (path.rfind("\\\\?\\hid#", 0) == 0) return std::unexpected(ENOENT);
  return ResolvedInterface{path, ReportRoute{}, false, 0, true};
}

Status check_family_ids(const std::expected<HidIds, int>& ids, const std::string& node) {
  if (ids && is_family_vendor(ids->vendor)) return {};
  // Four digits is the minimum width: 0x000110D6 prints as "110d6", which shows why it did not
  // match.
  const std::string vendor = ids ? fmt::format("{:04x}", ids->vendor) : std::string("unknown");
  return Err(fmt::format("device {} is not an RQ52 device (USB vendor {})", node, vendor));
}

std::expected<std::unique_ptr<HidrawPort>, int> attach_interface(const HidrawPlatform& platform,
                                                                 const ResolvedInterface& resolved,
                                                                 std::optional<std::string>& refusal) {
  // Listed nodes skip the id check because the listing already leaves out other vendors.
  if (!resolved.whole_node) return platform.hub->attach(resolved.node, resolved.route);
  const DeviceIdsCall ids_of = platform.device_ids ? platform.device_ids : DeviceIdsCall(hidraw_device_ids);
  // The callback answers 0 to accept or an errno value to refuse. It captures locals and `refusal`
  // by reference, so it must not be kept beyond this call.
  return platform.hub->attach(resolved.node, resolved.route, [&](int fd) {
    auto family = check_family_ids(ids_of(fd), resolved.node);
    if (family) return 0;
    refusal = std::move(family.error());
    return EPERM;
  });
}

void log_open_failure(const HidrawPlatform& platform, const std::string& path, const std::string& node, int error) {
  if (!platform.log || (error != EACCES && error != EPERM)) return;
  if (platform.logged) {
    // The lock covers only the set and is released before the log callback runs.
    std::lock_guard lock(platform.logged->mutex);
    if (!platform.logged->nodes.insert(node).second) return;
  }
  platform.log(fmt::format(
      "[hid] cannot open {} for {}: {}; install the udev rules {} as {} (see the README) to use the device "
      "without root",
      node, path, os_error_text(error), kUdevRulesFile, kInstalledUdevRulesFile));
}

void log_refused_node(const HidrawPlatform& platform, const std::string& node, const std::string& text) {
  if (!platform.log) return;
  if (platform.logged) {
    std::lock_guard lock(platform.logged->mutex);
    // The prefix keeps refusals apart from open failures, so one node can have one line of each
    // kind.
    if (!platform.logged->nodes.insert("refused " + node).second) return;
  }
  platform.log(fmt::format("[hid] {}", text));
}

std::shared_ptr<HidLibrary> hidraw_library() {
  // The static is built on the first call, and later calls return the same object.
  static auto library = make_hidraw_library(default_hidraw_platform());
  return library;
}

std::shared_ptr<RawHid> hidraw_raw_hid() {
  static auto raw = make_hidraw_raw_hid(default_hidraw_platform());
  return raw;
}

}  // namespace dz::platform
