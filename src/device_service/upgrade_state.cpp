/*
 * Sends one request for a device's upgrade state and turns the reply into a DeviceUpgradeState,
 * which to_json lays out for output. get_upgrade_state takes the guard for the path, sends the
 * request and passes the payload to decode_upgrade_state. The decoder prefers the tagged record
 * and otherwise falls back to the one-byte legacy form; source tells which was used. Optional
 * fields stay empty when the record is too short to hold them.
 */
#include "device_service/upgrade_state.hpp"

#include <algorithm>

#include "device_service/byte_order.hpp"
#include "device_service/candidates.hpp"
#include "device_service/in_flight_guard.hpp"
#include "protocol/frame.hpp"
#include "protocol/json_optional.hpp"
#include "protocol/tlv.hpp"

namespace dz::device_service {
namespace {

constexpr uint16_t kTlvUpgradeState = 0x0110;

}  // namespace

std::string upgrade_state_message(uint8_t phase) {
  switch (phase) {
    case 1: return "receiving";
    case 2: return "applying";
    case 3: return "success";
    case 4: return "failed";
    case 5: return "timeout";
    default: return "idle";
  }
}

Json to_json(const DeviceUpgradeState& state) {
  Json out = Json::object();
  out["target"] = static_cast<int>(state.target);
  out["phase"] = static_cast<int>(state.phase);
  out["progress"] = static_cast<int>(state.progress);
  out["message"] = state.message;
  out["elapsedMs"] = protocol::optional_json(state.elapsedMs);
  out["timeoutMs"] = protocol::optional_json(state.timeoutMs);
  out["txOnlineMap"] = protocol::optional_json(state.txOnlineMap);
  out["targetMap"] = protocol::optional_json(state.targetMap);
  out["successMap"] = protocol::optional_json(state.successMap);
  out["failMap"] = protocol::optional_json(state.failMap);
  out["errorCode"] = protocol::optional_json(state.errorCode);
  out["source"] = state.source;
  return out;
}

DeviceUpgradeState decode_upgrade_state(uint8_t requested_target, std::span<const uint8_t> payload) {
  DeviceUpgradeState state;
  state.target = requested_target;
  const auto items = protocol::parse_tlv_items(payload);
  const auto item = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.type == kTlvUpgradeState; });
  // In the legacy form the message is the constant "idle" whatever the phase byte holds, so only
  // phase tells the state. An empty payload gives phase 0.
  if (item == items.end()) {
    state.phase = payload.empty() ? 0 : payload[0];
    state.message = "idle";
    state.source = "legacy";
    return state;
  }
  const auto& v = item->value;
  const size_t n = v.size();
  // Each field has its own length check, so a short record fills what it covers: 13 bytes reach
  // txOnlineMap and leave errorCode and the later maps empty. Bytes 0 and 15 are not read.
  if (n >= 2) state.target = v[1];
  if (n >= 3) state.phase = v[2];
  if (n >= 4) state.progress = v[3];
  if (n >= 8) state.elapsedMs = u32_le(&v[4]);
  if (n >= 12) state.timeoutMs = u32_le(&v[8]);
  if (n >= 13) state.txOnlineMap = v[12];
  if (n >= 14) state.errorCode = v[13];
  if (n >= 15) state.targetMap = v[14];
  if (n >= 17) state.successMap = v[16];
  if (n >= 18) state.failMap = v[17];
  state.message = upgrade_state_message(state.phase);
  state.source = "rq52";
  return state;
}

Result<DeviceUpgradeState> get_upgrade_state(const std::string& path, uint8_t target, const Timings& timings) {
  // The guard stays in scope until the function returns, so it covers the whole exchange.
  auto guard = DeviceCommandGuard::acquire(path, "read upgrade state", timings.guard);
  if (!guard) return Err(std::move(guard.error()));
  auto reply = request_first_responding(path, protocol::code(protocol::DeviceCommand::UpgradeState), target,
                                        timings.upgrade_state_request_ms);
  if (!reply) return Err(std::move(reply.error()));
  return decode_upgrade_state(target, *reply);
}

}  // namespace dz::device_service
