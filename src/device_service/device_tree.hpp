#pragma once
// Status of one target, the receiver's device tree and its RF pair table.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "device_service/timings.hpp"
#include "protocol/tlv.hpp"

namespace dz::device_service {

using protocol::DeviceTlvInfo;

struct DeviceTreeNode {
  uint8_t target = 0;
  std::string name;
  bool present = false;
  bool online = false;
  std::optional<uint8_t> battery;   // none when the device reports 255
  std::optional<bool> charging;     // none when the device reports 255

  bool operator==(const DeviceTreeNode&) const = default;
};

// target, name, present, online, battery, charging.
Json to_json(const DeviceTreeNode& node);
Json to_json(const std::vector<DeviceTreeNode>& nodes);

// The nodes of every tree item (0x0100) of a reply payload, in order.
std::vector<DeviceTreeNode> decode_tree_nodes(std::span<const uint8_t> payload);

// "{name} present={1|0} online={1|0} battery={n%|n/a} charging={1|0|n/a}" per node.
std::vector<std::string> tree_nodes_log_text(const std::vector<DeviceTreeNode>& nodes);

// Command 4 over the candidate interfaces (no guard; the job holds it).
Result<DeviceTlvInfo> get_status(const std::string& path, uint8_t target, const Timings& timings = {});

// The device tree; holds the guard "read device tree" for the whole read and
// logs one "[device_tree] " line. Never empty on success.
Result<std::vector<DeviceTreeNode>> get_device_tree(const std::string& path, const Timings& timings = {});

}  // namespace dz::device_service
