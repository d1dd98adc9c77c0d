#pragma once
// The family's firmware behind a simulated USB device: answers the version,
// tree, status, settings, write (settings, serial number, RF pairing),
// enter-upgrade (acknowledged for a reachable unit) and upgrade-state
// requests from a FamilyDeviceModel, registered through the device's handler
// table.
//
// Use: plug a USB device (DeviceModel::receiver(), transmitter(n),
// charge_case()), then attach_family_device(*device, model). Install the
// simulator with family_backend(sim) or install_family_simulator()
// (legacy_version_report.hpp) so that older firmware's version report is
// answered as well. A firmware that speaks no frames on a collection has
// that collection's speaks_protocol set to false in the DeviceModel.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/family_model.hpp"
#include "sim/rf_air.hpp"
#include "sim/sim_device.hpp"

namespace dz::sim {

class FamilyDevice {
 public:
  explicit FamilyDevice(FamilyDeviceModel model, std::shared_ptr<RfAir> air = process_rf_air());
  ~FamilyDevice();
  FamilyDevice(const FamilyDevice&) = delete;
  FamilyDevice& operator=(const FamilyDevice&) = delete;

  // The model as it stands now (pairings that are due have happened).
  FamilyDeviceModel snapshot();

  // Changes the model under the device's lock.
  template <class F>
  void update(F&& change) {
    std::lock_guard lock(mutex_);
    change(model_);
  }

  // The device side of one request frame.
  SimReply answer(const SimRequest& request);

  // The reply to the compatibility version report (55 5E 00 03) written to a
  // collection, when the firmware is the older kind that answers it there.
  std::optional<std::vector<uint8_t>> legacy_version_reply(uint8_t collection, std::span<const uint8_t> report);

 private:
  using Clock = std::chrono::steady_clock;
  struct Unit {
    UnitModel* unit = nullptr;
    bool is_self = false;
    uint8_t error = 0;
  };

  void settle_pairing_locked();
  bool is_self_locked(uint8_t target) const;
  Unit resolve_locked(uint8_t target);
  SimReply info_locked(const SimRequest& request);
  SimReply tree_locked(const SimRequest& request);
  SimReply status_locked(const SimRequest& request);
  SimReply read_setting_locked(const SimRequest& request);
  SimReply write_locked(const SimRequest& request);
  SimReply write_setting_locked(const SimRequest& request, uint16_t id, std::span<const uint8_t> value);
  SimReply rf_pair_locked(std::span<const uint8_t> value);
  SimReply enter_upgrade_locked(const SimRequest& request);
  SimReply upgrade_state_locked(const SimRequest& request);

  std::mutex mutex_;
  FamilyDeviceModel model_;
  std::shared_ptr<RfAir> air_;
  std::array<std::optional<Clock::time_point>, 4> pairing_due_{};
  // Receiver: slots pairing until then, and the transmitter each one took.
  std::array<std::optional<Clock::time_point>, 4> pairing_until_{};
  std::array<std::optional<RfAir::Claim>, 4> claimed_{};
};

// Registers the family's handlers on the device and keeps the state with it.
std::shared_ptr<FamilyDevice> attach_family_device(SimDevice& device, FamilyDeviceModel model,
                                                   std::shared_ptr<RfAir> air = process_rf_air());

// The state attached to a device, if any.
std::shared_ptr<FamilyDevice> family_device_of(SimDevice& device);

}  // namespace dz::sim
