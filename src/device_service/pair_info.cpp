/*
 * Reads the receiver's table of paired devices from its status reply. get_pair_info takes the
 * path's guard, lets get_status fetch the reply and passes the raw table item to
 * decode_pair_table, which cuts it into fixed-size entries. A status without a table gives an
 * empty list, not an error.
 */
#include "device_service/pair_info.hpp"

#include <fmt/format.h>

#include "device_service/byte_order.hpp"
#include "device_service/device_tree.hpp"
#include "device_service/in_flight_guard.hpp"
#include "device_service/record_json.hpp"
#include "protocol/frame.hpp"
#include "protocol/json_optional.hpp"
#include "protocol/tlv.hpp"

namespace dz::device_service {
namespace {

constexpr uint16_t kTlvPairTable = 0x0121;
// Target, slot, four flag bytes and a four-byte access code: 1 + 1 + 4 + 4.
constexpr size_t kPairEntrySize = 10;

}  // namespace

Json to_json(const PairInfoEntry& entry) {
  Json out = Json::object();
  out["target"] = static_cast<int>(entry.target);
  out["name"] = entry.name;
  out["slot"] = static_cast<int>(entry.slot);
  out["paired"] = entry.paired;
  out["online"] = entry.online;
  out["audioReady"] = entry.audioReady;
  out["dataReady"] = entry.dataReady;
  out["accessCode"] = protocol::optional_json(entry.accessCode);
  return out;
}

Json to_json(const std::vector<PairInfoEntry>& entries) { return to_json_list(entries); }

std::vector<PairInfoEntry> decode_pair_table(std::span<const uint8_t> value) {
  std::vector<PairInfoEntry> entries;
  // One count byte and one whole entry need at least 11 bytes.
  if (value.size() <= kPairEntrySize || value[0] == 0) return entries;
  // Capped by the whole entries present: a count of 4 in 21 bytes gives min(4, 20 / 10) = 2.
  const size_t count = std::min<size_t>(value[0], (value.size() - 1) / kPairEntrySize);
  for (size_t k = 0; k < count; ++k) {
    const uint8_t* e = &value[1 + kPairEntrySize * k];
    PairInfoEntry entry;
    entry.target = e[0];
    entry.name = protocol::target_name(e[0]);
    entry.slot = e[1];
    entry.paired = e[2] != 0;
    entry.online = e[3] != 0;
    entry.audioReady = e[4] != 0;
    entry.dataReady = e[5] != 0;
    // Low byte first, so 78 56 34 12 becomes "0x12345678".
    const uint32_t code = u32_le(&e[6]);
    if (code != 0 && code != 0xFFFFFFFF) entry.accessCode = fmt::format("0x{:08x}", code);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::vector<PairInfoEntry>> get_pair_info(const std::string& path, const Timings& timings) {
  // Taken here because get_status takes no guard itself.
  auto guard = DeviceCommandGuard::acquire(path, "read pair info", timings.guard);
  if (!guard) return Err(std::move(guard.error()));
  auto status = get_status(path, protocol::code(protocol::DeviceTarget::Rx), timings);
  if (!status) return Err(std::move(status.error()));
  const auto item = status->raw_tlvs.find(protocol::tlv_key(kTlvPairTable));
  if (item == status->raw_tlvs.end()) return std::vector<PairInfoEntry>{};
  return decode_pair_table(item->second);
}

}  // namespace dz::device_service
