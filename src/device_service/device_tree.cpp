/*
 * Reads the nodes a device reports about itself and the devices behind it, and the status of a
 * single target. get_device_tree holds the path's guard while it walks the candidate interfaces,
 * stops at the first reply, decodes it with decode_tree_nodes and logs the outcome. If the reply
 * has no usable tree, it builds one node from the general status fields. get_status sends a single
 * command over the candidates and takes no guard, so its caller must hold one.
 */
#include "device_service/device_tree.hpp"

#include <fmt/format.h>

#include "app_log/app_log.hpp"
#include "device_service/candidates.hpp"
#include "device_service/in_flight_guard.hpp"
#include "device_service/record_json.hpp"
#include "hid_transport/hid_exchange.hpp"
#include "hid_transport/hid_paths.hpp"
#include "protocol/frame.hpp"
#include "protocol/json_optional.hpp"

namespace dz::device_service {
namespace {

using protocol::DeviceCommand;

constexpr uint16_t kTlvDeviceTree = 0x0100;
// Target, present, online, battery and charging, one byte each.
constexpr size_t kTreeNodeSize = 5;

// Keeps the interface that answered next to its payload, because the success log names both the
// requested and the actual path.
struct TreeReply {
  std::string candidate;
  std::vector<uint8_t> payload;
};


}  // namespace

Json to_json(const DeviceTreeNode& node) {
  Json out = Json::object();
  out["target"] = static_cast<int>(node.target);
  out["name"] = node.name;
  out["present"] = node.present;
  out["online"] = node.online;
  out["battery"] = protocol::optional_json(node.battery);
  out["charging"] = protocol::optional_json(node.charging);
  return out;
}

Json to_json(const std::vector<DeviceTreeNode>& nodes) { return to_json_list(nodes); }

std::vector<DeviceTreeNode> decode_tree_nodes(std::span<const uint8_t> payload) {
  std::vector<DeviceTreeNode> nodes;
  for (const auto& item : protocol::parse_tlv_items(payload)) {
    const auto& v = item.value;
    // The value is a count byte followed by the nodes, so six bytes is the least that holds one
    // node. An unfit item is skipped and the walk goes on to later items.
    if (item.type != kTlvDeviceTree || v.size() < 6 || v[0] == 0) continue;
    // The claimed count is capped by the whole nodes present, which keeps the reads below inside
    // the value. A count of 3 in 11 bytes gives min(3, 10 / 5) = 2.
    const size_t count = std::min<size_t>(v[0], (v.size() - 1) / kTreeNodeSize);
    for (size_t k = 0; k < count; ++k) {
      const uint8_t* n = &v[1 + kTreeNodeSize * k];
      DeviceTreeNode node;
      node.target = n[0];
      node.name = protocol::target_name(n[0]);
      node.present = n[1] != 0;
      node.online = n[2] != 0;
      // 255 leaves the field unset, while 0 is kept as a real battery level.
      if (n[3] != 255) node.battery = n[3];
      // Apart from 255, any non-zero byte means charging, so 7 gives true.
      if (n[4] != 255) node.charging = n[4] != 0;
      nodes.push_back(std::move(node));
    }
  }
  return nodes;
}

std::vector<std::string> tree_nodes_log_text(const std::vector<DeviceTreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) {
    out.push_back(fmt::format("{} present={} online={} battery={} charging={}", node.name, node.present ? 1 : 0,
                              node.online ? 1 : 0, node.battery ? fmt::format("{}%", *node.battery) : "n/a",
                              node.charging ? (*node.charging ? "1" : "0") : "n/a"));
  }
  return out;
}

// get_pair_info uses this too and takes the pair table from the raw items of the result.
Result<DeviceTlvInfo> get_status(const std::string& path, uint8_t target, const Timings& timings) {
  auto reply = request_first_responding(path, protocol::code(DeviceCommand::Status), target,
                                        timings.status_request_ms);
  if (!reply) return Err(std::move(reply.error()));
  return protocol::parse_tlv_info(*reply);
}

Result<std::vector<DeviceTreeNode>> get_device_tree(const std::string& path, const Timings& timings) {
  // Lives until the function returns, so it covers every request below. Its key is the requested
  // path, not the candidate being asked.
  auto guard = DeviceCommandGuard::acquire(path, "read device tree", timings.guard);
  if (!guard) return Err(std::move(guard.error()));

  // Per candidate: the tree of the device itself, then the charge case's
  // tree, then the plain status; the first answer ends the walk.
  std::optional<TreeReply> answer;
  std::vector<std::string> failures;
  for (const auto& candidate : candidate_hid_paths(path)) {
    const auto ask = [&](DeviceCommand command, protocol::DeviceTarget target, int32_t timeout_ms) {
      return hid_transport::hid_request(candidate, protocol::code(command), protocol::code(target), {}, timeout_ms);
    };
    auto local_tree = ask(DeviceCommand::Tree, protocol::DeviceTarget::Local, timings.tree_request_ms);
    // Any successful reply ends the walk, even one without a tree item; the empty-nodes case
    // further down deals with that.
    if (local_tree) {
      answer = TreeReply{candidate, std::move(local_tree->payload)};
      break;
    }
    auto box_tree = ask(DeviceCommand::Tree, protocol::DeviceTarget::Box, timings.tree_request_ms);
    if (box_tree) {
      answer = TreeReply{candidate, std::move(box_tree->payload)};
      break;
    }
    auto status = ask(DeviceCommand::Status, protocol::DeviceTarget::Local, timings.status_request_ms);
    if (status) {
      answer = TreeReply{candidate, std::move(status->payload)};
      break;
    }
    // Reached when all three requests have failed, so reading error() from each result is valid
    // here.
    failures.push_back(fmt::format("{}: local_tree={}; box_tree={}; status={}",
                                   hid_transport::short_hid_path(candidate), local_tree.error().text(),
                                   box_tree.error().text(), status.error().text()));
  }

  if (!answer) {
    std::string error = join_failures(failures);
    (void)app_log::append_app_log(
        fmt::format("[device_tree] failed path={} error={}", hid_transport::short_hid_path(path), error));
    return Err(std::move(error));
  }

  auto nodes = decode_tree_nodes(answer->payload);
  // Keeps a success from ever being empty. A plain status reply normally ends here: one node for
  // target 0, with the battery from the general fields and charging unknown.
  if (nodes.empty()) {
    // A device without a tree item stands for itself.
    nodes.push_back({0, protocol::target_name(0), true, true, protocol::parse_tlv_info(answer->payload).battery,
                     std::nullopt});
  }
  (void)app_log::append_app_log(fmt::format("[device_tree] ok request_path={} actual_path={} nodes=[{}]",
                                            hid_transport::short_hid_path(path),
                                            hid_transport::short_hid_path(answer->candidate),
                                            fmt::join(tree_nodes_log_text(nodes), ", ")));
  return nodes;
}

}  // namespace dz::device_service
