/*
 * Plays the firmware side of the request protocol for a receiver, a transmitter or a charging
 * case. A request enters through one dispatcher, which takes the device's lock, brings pairing up
 * to date and picks the handler; the handler turns the target number into a unit of the model and
 * builds a TLV reply or an error from it. Pairing has no timer: deadlines are stored and acted on
 * when the next request or snapshot arrives. Receivers and transmitters never touch each other
 * here, but meet through the shared RfAir object, which carries announcements, claims and access
 * codes between them.
 */
#include "sim/family_device.hpp"

#include <algorithm>

#include "protocol/tlv.hpp"

namespace dz::sim {
namespace {

constexpr uint8_t kInfo = 2, kTree = 3, kStatus = 4, kReadSetting = 5, kWrite = 6, kEnterUpgrade = 8,
                  kUpgradeState = 10;
constexpr uint16_t kTlvSerialNumber = 0x0001, kTlvVersionCode = 0x0002, kTlvProtocolVersion = 0x0003,
                   kTlvCapabilities = 0x0004, kTlvVersionName = 0x0005, kTlvBattery = 0x0010,
                   kTlvDeviceTree = 0x0100, kTlvUpgradeState = 0x0110, kTlvRfPair = 0x0120, kTlvPairTable = 0x0121, kTimecode = 0x0040;

// This type is the key under which attach_family_device stores the unit on the device and
// family_device_of finds it again.
struct FamilyExtension {
  std::shared_ptr<FamilyDevice> unit;
};

void put_item(std::vector<uint8_t>& out, uint16_t type, std::span<const uint8_t> value) {
  const auto item = protocol::build_tlv(type, value, 255);
  out.insert(out.end(), item.begin(), item.end());
}

// The value goes out low byte first: 0x01020304 becomes 04 03 02 01.
void put_u32(std::vector<uint8_t>& out, uint16_t type, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  put_item(out, type, b);
}

void put_text(std::vector<uint8_t>& out, uint16_t type, const std::string& text) {
  put_item(out, type, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void put_byte(std::vector<uint8_t>& out, uint16_t type, uint8_t v) { put_item(out, type, std::span(&v, 1)); }

// Consumes one unanswered request of a silent-count fault.
bool take_silence(int& count) {
  if (count < 0) return true;
  if (count == 0) return false;
  --count;
  return true;
}

// Appends exactly five bytes, the size tree_locked divides by to get its node count. An absent
// unit is never reported online, but its battery and charging bytes still come from the model.
void tree_node(std::vector<uint8_t>& value, uint8_t target, bool present, const UnitModel& unit) {
  value.insert(value.end(), {target, static_cast<uint8_t>(present ? 1 : 0),
                             static_cast<uint8_t>(present && unit.online ? 1 : 0), unit.battery, unit.charging});
}

}  // namespace

namespace {

FamilyDeviceModel unit_of(FamilyRole role, uint8_t self_target) {
  FamilyDeviceModel m;
  m.role = role;
  m.self_target = self_target;
  m.self.identity.protocol_version = 3;
  return m;
}

}  // namespace

std::vector<uint8_t> upgrade_state_payload(const UpgradeStateReport& r) {
  // The legacy form is the bare phase byte, with no TLV header around it.
  if (r.legacy) return {r.phase};
  const uint8_t value[18] = {0,
                             r.target,
                             r.phase,
                             r.progress,
                             static_cast<uint8_t>(r.elapsed_ms),
                             static_cast<uint8_t>(r.elapsed_ms >> 8),
                             static_cast<uint8_t>(r.elapsed_ms >> 16),
                             static_cast<uint8_t>(r.elapsed_ms >> 24),
                             static_cast<uint8_t>(r.timeout_ms),
                             static_cast<uint8_t>(r.timeout_ms >> 8),
                             static_cast<uint8_t>(r.timeout_ms >> 16),
                             static_cast<uint8_t>(r.timeout_ms >> 24),
                             r.tx_online_map,
                             r.error_code,
                             r.target_map,
                             0,
                             r.success_map,
                             r.fail_map};
  std::vector<uint8_t> out;
  // A shorter length cuts the value from the end: 12 stops right after the timeout's four bytes. A
  // length over 18 is held to the array's size, so nothing past it is read.
  put_item(out, kTlvUpgradeState, std::span(value, std::min<size_t>(r.length, sizeof value)));
  return out;
}

FamilyDeviceModel FamilyDeviceModel::receiver() { return unit_of(FamilyRole::Receiver, 1); }
FamilyDeviceModel FamilyDeviceModel::transmitter(uint8_t target) { return unit_of(FamilyRole::Transmitter, target); }
FamilyDeviceModel FamilyDeviceModel::charge_case_unit() { return unit_of(FamilyRole::ChargeCase, 6); }

FamilyDevice::FamilyDevice(FamilyDeviceModel model, std::shared_ptr<RfAir> air)
    : model_(std::move(model)), air_(std::move(air)) {}

// The air knows this unit by its address, so the address has to be withdrawn before the object
// goes away.
FamilyDevice::~FamilyDevice() { air_->forget(this); }

FamilyDeviceModel FamilyDevice::snapshot() {
  std::lock_guard lock(mutex_);
  // Without this, a pairing whose time has passed would still look unfinished until the next
  // request.
  settle_pairing_locked();
  return model_;
}

// The caller holds mutex_. A transmitter only collects the code a receiver has left for it in the
// air. A receiver first completes the slots that are due, then lets slots with an open window
// claim a transmitter.
void FamilyDevice::settle_pairing_locked() {
  const auto now = Clock::now();
  if (model_.role == FamilyRole::Transmitter) {
    if (auto code = air_->paired_code(this)) model_.rf_access_code = code;
    return;
  }
  for (size_t k = 0; k < pairing_due_.size(); ++k) {
    if (!pairing_due_[k] || *pairing_due_[k] > now) continue;
    pairing_due_[k].reset();
    pairing_until_[k].reset();
    auto& slot = model_.slots[k];
    slot.paired = true;
    // The model's own in-range transmitter is used up by this pairing. If the slot is unpaired and
    // paired again, it waits for a transmitter from the air.
    slot.in_range = false;
    slot.audio_ready = true;
    slot.data_ready = true;
    // The slot number sits in the third byte, so each slot gets its own code: slot 2 gives
    // 0x5A022B3C.
    slot.access_code = 0x5A000000u | static_cast<uint32_t>(k + 1) << 16 | 0x2B3Cu;
    if (claimed_[k]) {
      slot.tx = claimed_[k]->unit;  // what the receiver now sees of it over RF
      air_->settle(claimed_[k]->tx, slot.access_code);
      // The claim has to go once the pairing is settled, or a later stop_slot would release a
      // transmitter that is already paired.
      claimed_[k].reset();
    }
    // Set after the copy above, which would otherwise overwrite it with the online flag the
    // transmitter announced.
    slot.tx.online = true;
  }
  // Slots still pairing take a transmitter that has entered pairing mode.
  for (size_t k = 0; k < pairing_until_.size(); ++k) {
    // A slot that already has a due time is passed over, so its window can run out without
    // cancelling the pairing under way.
    if (!pairing_until_[k] || pairing_due_[k]) continue;
    if (*pairing_until_[k] < now) {
      pairing_until_[k].reset();
      continue;
    }
    // Lower slots claim first. The completion loop has already run, so even a delay of 0 ms
    // finishes on the next call and not on this one.
    if (auto claim = air_->claim(this, now)) {
      claimed_[k] = std::move(*claim);
      pairing_due_[k] = now + std::chrono::milliseconds(model_.pairing_delay_ms);
    }
  }
}

bool FamilyDevice::is_self_locked(uint8_t target) const {
  // A transmitter on its own USB answers as target 2 whichever slot it holds
  // behind a receiver.
  return target == 0 || target == model_.self_target || (model_.role == FamilyRole::Transmitter && target == 2);
}

// The returned pointer leads into model_ and is good only while mutex_ is held; when it is null,
// error says why. Targets 2 to 5 map to slots 0 to 3, so target 4 is slots[2]. An unpaired slot is
// a bad target, while a paired one that is switched off is offline.
FamilyDevice::Unit FamilyDevice::resolve_locked(uint8_t target) {
  if (is_self_locked(target)) return {&model_.self, true, 0};
  if (model_.role != FamilyRole::Receiver) return {nullptr, false, kDeviceErrorBadTarget};
  if (target >= 2 && target <= 5) {
    auto& slot = model_.slots[target - 2];
    if (!slot.paired) return {nullptr, false, kDeviceErrorBadTarget};
    if (!slot.tx.online) return {nullptr, false, kDeviceErrorOffline};
    return {&slot.tx, false, 0};
  }
  if (target == 6 && model_.charge_case) {
    if (!model_.charge_case->online) return {nullptr, false, kDeviceErrorOffline};
    return {&*model_.charge_case, false, 0};
  }
  return {nullptr, false, kDeviceErrorBadTarget};
}

SimReply FamilyDevice::answer(const SimRequest& request) {
  // Held for the whole request. The _locked helpers rely on it, and since std::mutex is not
  // recursive they must not call snapshot() or update().
  std::lock_guard lock(mutex_);
  settle_pairing_locked();
  switch (request.command) {
    case kInfo: return info_locked(request);
    case kTree: return tree_locked(request);
    case kStatus: return status_locked(request);
    case kReadSetting: return read_setting_locked(request);
    case kWrite: return write_locked(request);
    case kEnterUpgrade: return enter_upgrade_locked(request);
    case kUpgradeState: return upgrade_state_locked(request);
    default: return SimReply::error(kDeviceErrorNotSupported);
  }
}

// Fields the identity leaves unset are omitted from the reply, not sent as zero or empty text.
SimReply FamilyDevice::info_locked(const SimRequest& request) {
  const Unit unit = resolve_locked(request.target);
  if (!unit.unit) return SimReply::error(unit.error);
  const auto& id = unit.unit->identity;
  std::vector<uint8_t> out;
  if (id.sn) put_text(out, kTlvSerialNumber, *id.sn);
  if (id.version_code) put_u32(out, kTlvVersionCode, *id.version_code);
  if (id.protocol_version) put_byte(out, kTlvProtocolVersion, *id.protocol_version);
  if (id.capabilities) put_u32(out, kTlvCapabilities, *id.capabilities);
  if (id.version_name) put_text(out, kTlvVersionName, *id.version_name);
  return SimReply::ok(std::move(out));
}

SimReply FamilyDevice::tree_locked(const SimRequest& request) {
  // The first byte holds the place of the node count, which is filled in once the nodes are known.
  std::vector<uint8_t> value{0};
  switch (model_.role) {
    case FamilyRole::Transmitter: return SimReply::error(kDeviceErrorNotSupported);
    case FamilyRole::ChargeCase:
      // The case knows its tree only as the charge-case target.
      if (request.target != 6) return SimReply::error(kDeviceErrorBadTarget);
      tree_node(value, 6, true, model_.self);
      break;
    case FamilyRole::Receiver:
      if (request.target > 1) return SimReply::error(kDeviceErrorBadTarget);
      // All four slots are listed, empty ones included, with their present byte at 0.
      for (uint8_t k = 0; k < 4; ++k) tree_node(value, static_cast<uint8_t>(2 + k), model_.slots[k].paired, model_.slots[k].tx);
      if (model_.charge_case) tree_node(value, 6, true, *model_.charge_case);
      break;
  }
  // Four slots and a case make 1 + 5 * 5 = 26 bytes, and (26 - 1) / 5 gives 5 nodes.
  value[0] = static_cast<uint8_t>((value.size() - 1) / 5);
  std::vector<uint8_t> out;
  put_item(out, kTlvDeviceTree, value);
  return SimReply::ok(std::move(out));
}

SimReply FamilyDevice::status_locked(const SimRequest& request) {
  const Unit unit = resolve_locked(request.target);
  if (!unit.unit) return SimReply::error(unit.error);
  std::vector<uint8_t> out;
  if (unit.is_self && unit.unit->identity.protocol_version) {
    put_byte(out, kTlvProtocolVersion, *unit.unit->identity.protocol_version);
  }
  // A battery value of 255 means there is no level to report, so the item is left out.
  if (unit.unit->battery != 255) put_byte(out, kTlvBattery, unit.unit->battery);
  if (unit.is_self && model_.role == FamilyRole::Receiver) {
    // The table is the count 4 and then ten bytes per slot, 41 in all. Slot 1, fully up with code
    // 0x5A012B3C, reads 02 01 01 01 01 01 3C 2B 01 5A. An unpaired slot keeps its two numbers and
    // has zeros for the rest, whatever the model still holds.
    std::vector<uint8_t> table{4};
    for (uint8_t k = 0; k < 4; ++k) {
      const auto& s = model_.slots[k];
      const uint32_t code = s.paired ? s.access_code : 0;
      table.insert(table.end(), {static_cast<uint8_t>(2 + k), static_cast<uint8_t>(k + 1),
                                 static_cast<uint8_t>(s.paired), static_cast<uint8_t>(s.paired && s.tx.online),
                                 static_cast<uint8_t>(s.paired && s.audio_ready),
                                 static_cast<uint8_t>(s.paired && s.data_ready), static_cast<uint8_t>(code),
                                 static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code >> 16),
                                 static_cast<uint8_t>(code >> 24)});
    }
    put_item(out, kTlvPairTable, table);
  }
  return SimReply::ok(std::move(out));
}

SimReply FamilyDevice::read_setting_locked(const SimRequest& request) {
  if (request.payload.size() < 2) return SimReply::error(kDeviceErrorNotSupported);
  // The setting id comes low byte first: 40 00 is 0x0040.
  const uint16_t id = static_cast<uint16_t>(request.payload[0] | request.payload[1] << 8);
  const Unit unit = resolve_locked(request.target);
  if (!unit.unit) return SimReply::error(unit.error);
  auto& store = unit.unit->settings;
  // Faults are tried before the value is looked up, so they also work for an id the unit does not
  // have. An error wins over silence, and while it is set the silence count is not used up.
  if (auto fault = store.faults.find(id); fault != store.faults.end()) {
    if (fault->second.read_error) return SimReply::error(*fault->second.read_error);
    if (take_silence(fault->second.silent_reads)) return SimReply::silent();
    if (fault->second.reply_without_item) return SimReply::ok();
  }
  const auto value = store.values.find(id);
  if (value == store.values.end()) return SimReply::error(kDeviceErrorNotSupported);
  std::vector<uint8_t> out;
  put_item(out, id, value->second);
  return SimReply::ok(std::move(out));
}

SimReply FamilyDevice::write_locked(const SimRequest& request) {
  const auto items = protocol::parse_tlv_items(request.payload);
  if (items.empty()) return SimReply::error(kDeviceErrorNotSupported);
  // Only the first item is acted on; further items in the same write are ignored.
  const auto& item = items.front();
  if (item.type == kTlvSerialNumber) {
    // Stricter than is_self_locked: a receiver's own target 1 is refused here, and only 0 is
    // taken.
    if (request.target != 0) return SimReply::error(kDeviceErrorBadTarget);
    model_.self.identity.sn = std::string(item.value.begin(), item.value.end());
    return SimReply::ok();
  }
  if (item.type == kTlvRfPair) {
    if (!is_self_locked(request.target)) return SimReply::error(kDeviceErrorBadTarget);
    return rf_pair_locked(item.value);
  }
  return write_setting_locked(request, item.type, item.value);
}

SimReply FamilyDevice::write_setting_locked(const SimRequest& request, uint16_t id, std::span<const uint8_t> value) {
  const Unit unit = resolve_locked(request.target);
  if (!unit.unit) return SimReply::error(unit.error);
  auto& store = unit.unit->settings;
  if (auto fault = store.faults.find(id); fault != store.faults.end()) {
    if (fault->second.write_error) return SimReply::error(*fault->second.write_error);
    if (take_silence(fault->second.silent_writes)) return SimReply::silent();
  }
  auto stored = store.values.find(id);
  // A write never creates a setting. An id missing from the store is refused, just as a read of it
  // is.
  if (stored == store.values.end()) return SimReply::error(kDeviceErrorNotSupported);
  if (id == kTimecode) {
    // The block's 0xFF fields (0xFFFF frame rate) leave the stored ones alone.
    if (value.size() < 5) return SimReply::error(kDeviceErrorNotSupported);
    auto& block = stored->second;
    // A stored block shorter than five bytes is filled up with zeros so the indexing below stays
    // in range; a longer one keeps its tail.
    block.resize(std::max<size_t>(block.size(), 5), 0);
    for (size_t i = 0; i < 3; ++i) {
      if (value[i] != 0xFF) block[i] = value[i];
    }
    // The two frame-rate bytes count as one field, so one 0xFF among them is real data. Writing FF
    // 05 FF FF FF over 01 02 03 19 00 gives 01 05 03 19 00.
    if (value[3] != 0xFF || value[4] != 0xFF) {
      block[3] = value[3];
      block[4] = value[4];
    }
  } else {
    stored->second.assign(value.begin(), value.end());
  }
  return SimReply::ok();
}

// The value is action, slot and clear flag. Action 1 starts pairing, 2 stops it, 3 unpairs, and 4
// is acknowledged with no work of its own. Slot 0 stands for all four slots. The range checks come
// before the role is looked at, so a slot over 4 is a bad target even for a case.
SimReply FamilyDevice::rf_pair_locked(std::span<const uint8_t> value) {
  if (value.size() < 3) return SimReply::error(kDeviceErrorNotSupported);
  const uint8_t action = value[0], slot = value[1];
  const bool clear_first = value[2] != 0;
  if (action < 1 || action > 4) return SimReply::error(kDeviceErrorNotSupported);
  if (slot > 4) return SimReply::error(kDeviceErrorBadTarget);
  // A transmitter or a case on its own USB takes the request for itself; a
  // transmitter just enters pairing mode.
  if (model_.role == FamilyRole::ChargeCase) return SimReply::error(kDeviceErrorNotSupported);
  if (model_.role == FamilyRole::Transmitter) {
    if (clear_first || action == 3) {
      // Clearing the model's field alone would not last, because settle_pairing_locked copies back
      // any code the air still has for this unit.
      air_->forget(this);
      model_.rf_access_code.reset();
    }
    if (action == 1) {
      air_->announce(this, model_.self, Clock::now() + std::chrono::milliseconds(model_.pairing_window_ms));
    } else if (action == 2) {
      air_->withdraw(this);
    }
    return SimReply::ok();
  }

  std::vector<size_t> chosen;
  for (size_t k = 0; k < 4; ++k) {
    // Slot numbers start at 1 and indexes at 0: slot 3 picks index 2.
    if (slot == 0 || slot == k + 1) chosen.push_back(k);
  }
  const auto stop_slot = [&](size_t k) {
    pairing_due_[k].reset();
    pairing_until_[k].reset();
    // A transmitter claimed but not yet paired is handed back to the air; this has to happen
    // before the claim is dropped.
    if (claimed_[k]) air_->release(claimed_[k]->tx);
    claimed_[k].reset();
  };
  const auto unpair = [&](size_t k) {
    // Pairing is stopped first, or a due time left behind would mark the slot paired again at a
    // later settle.
    stop_slot(k);
    auto& s = model_.slots[k];
    s.paired = s.audio_ready = s.data_ready = false;
    s.access_code = 0;
    s.tx.online = false;
  };
  switch (action) {
    case 1: {
      // Only a slot with a due time makes the receiver busy; a window that is open with no
      // transmitter yet does not, and is simply restarted. The check comes before any change, so a
      // refused request leaves every slot as it was.
      if (std::any_of(pairing_due_.begin(), pairing_due_.end(), [](const auto& due) { return due.has_value(); })) {
        return SimReply::error(kDeviceErrorBusy);
      }
      const auto now = Clock::now();
      for (size_t k : chosen) {
        if (clear_first) unpair(k);
        // Without the clear flag, paired slots are left alone, so slot 0 fills just the empty
        // ones.
        if (model_.slots[k].paired) continue;
        // A transmitter the model already places in range needs no claim, and the pairing goes
        // straight to its delay.
        if (model_.slots[k].in_range) {
          pairing_due_[k] = now + std::chrono::milliseconds(model_.pairing_delay_ms);
        } else {
          pairing_until_[k] = now + std::chrono::milliseconds(model_.pairing_window_ms);
        }
      }
      settle_pairing_locked();  // a transmitter already waiting is taken at once
      break;
    }
    case 2:
      // Stopping covers all four slots whichever one was named, and pairings already completed
      // stay.
      for (size_t k = 0; k < 4; ++k) stop_slot(k);
      break;
    case 3:
      for (size_t k : chosen) unpair(k);
      break;
    default: break;
  }
  return SimReply::ok();
}

SimReply FamilyDevice::enter_upgrade_locked(const SimRequest& request) {
  // The firmware acknowledges the request for a unit it can reach; what its
  // upgrade mode takes afterwards is not modelled.
  const Unit unit = resolve_locked(request.target);
  if (!unit.unit) return SimReply::error(unit.error);
  return SimReply::ok();
}

SimReply FamilyDevice::upgrade_state_locked(const SimRequest& request) {
  const Unit unit = resolve_locked(request.target);
  if (!unit.unit) return SimReply::error(unit.error);
  const auto& report = unit.unit->upgrade_state;
  // A unit with no report still answers OK, with an empty payload, so the host can tell this from
  // an error.
  return SimReply::ok(report ? upgrade_state_payload(*report) : std::vector<uint8_t>{});
}

// An empty result means the report is not one this firmware answers: no legacy version is set, the
// collection is not listed, or the first four bytes differ. Bytes after those four are not
// checked.
std::optional<std::vector<uint8_t>> FamilyDevice::legacy_version_reply(uint8_t collection,
                                                                       std::span<const uint8_t> report) {
  std::lock_guard lock(mutex_);
  if (!model_.legacy_version) return std::nullopt;
  if (std::find(model_.legacy_collections.begin(), model_.legacy_collections.end(), collection) ==
      model_.legacy_collections.end()) {
    return std::nullopt;
  }
  if (report.size() < 4 || report[0] != 0x55 || report[1] != 0x5E || report[2] != 0x00 || report[3] != 0x03) {
    return std::nullopt;
  }
  const uint32_t v = *model_.legacy_version;
  std::vector<uint8_t> reply(64, 0);
  reply[0] = 0x55;
  reply[1] = 0x5E;
  // The version goes out high byte first, unlike the TLV numbers: 0x01020304 fills bytes 2 to 5
  // with 01 02 03 04.
  reply[2] = static_cast<uint8_t>(v >> 24);
  reply[3] = static_cast<uint8_t>(v >> 16);
  reply[4] = static_cast<uint8_t>(v >> 8);
  reply[5] = static_cast<uint8_t>(v);
  return reply;
}

std::shared_ptr<FamilyDevice> attach_family_device(SimDevice& device, FamilyDeviceModel model,
                                                   std::shared_ptr<RfAir> air) {
  auto unit = std::make_shared<FamilyDevice>(std::move(model), std::move(air));
  device.extension<FamilyExtension>()->unit = unit;
  // This list and the switch in FamilyDevice::answer have to agree: a command missing here never
  // reaches the unit. Each handler holds a share of the unit, which keeps it alive as long as the
  // handler is registered.
  for (uint8_t command : {kInfo, kTree, kStatus, kReadSetting, kWrite, kEnterUpgrade, kUpgradeState}) {
    device.set_handler(command, [unit](const SimRequest& request, SimDevice&) { return unit->answer(request); });
  }
  return unit;
}

std::shared_ptr<FamilyDevice> family_device_of(SimDevice& device) { return device.extension<FamilyExtension>()->unit; }

}  // namespace dz::sim
