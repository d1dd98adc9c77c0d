#include "sim/ota_device.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "sim/family_device.hpp"

namespace dz::sim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// The firmware's error codes in finish and ready events.
constexpr uint8_t kErrorVerify = 3;
constexpr uint8_t kErrorTargetOffline = 6;
// How long the firmware takes from an accepted finish to its reset. It resets
// only once the host has fetched the finish report (at most kFetchWait after
// it was sent), as a USB endpoint holds a report until the host takes it: a
// host slowed down by a busy machine still gets the report.
constexpr milliseconds kResetDelay{100};
constexpr milliseconds kFetchWait{5000};
// From the accepted switch reply to the re-enumeration.
constexpr milliseconds kSwitchResetDelay{2};
constexpr size_t kMaxFlash = 64u << 20;
// Quiet time after the image's last byte before the firmware verifies it.
constexpr milliseconds kFinishIdle{40};

bool vendor_collection(const DeviceModel& m, uint8_t collection) {
  const CollectionSpec* c = m.collection(collection);
  return c && c->usage_page >= 0xFF00;
}

void spin_until(Clock::time_point end) {
  // The link model is exact: a sleep would overshoot by tens of microseconds.
  while (Clock::now() < end) {
  }
}

std::vector<uint8_t> event(std::initializer_list<uint8_t> bytes) { return std::vector<uint8_t>(bytes); }

bool verified(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& image) {
  if (flash.size() < image.size() || !std::equal(image.begin(), image.end(), flash.begin())) return false;
  return std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(image.size()), flash.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

struct OtaDevice::State {
  Simulator* sim = nullptr;
  // Set when the simulator is shared-owned: delayed work then holds it while
  // it runs and is dropped once it is gone (a detached reboot timer can wake
  // after the process's simulator was destroyed at exit).
  std::weak_ptr<Simulator> sim_owner;
  bool sim_shared = false;
  uint64_t epoch = 0;
  OtaDeviceConfig config;
  std::weak_ptr<OtaDevice> owner;

  mutable std::mutex mutex;
  // The device as plugged now; weak, since the device keeps this state alive.
  std::weak_ptr<SimDevice> device_ref;
  std::shared_ptr<SimDevice> device_now() const { return device_ref.lock(); }
  DeviceModel usb_model;
  std::map<uint8_t, FaultScript> usb_faults;
  std::optional<FamilyDeviceModel> family;  // kept while the device is away
  // The device's other request handlers (a receiver's screen), kept while it
  // is away: the unit restarts with them, as a real one keeps its screen.
  std::map<uint8_t, CommandHandler> other_handlers;
  std::array<std::vector<int>, 5> fault_left;
  std::array<OtaUnitRecord, 5> records;
  OtaLinkRecord link;

  bool high_speed = false;
  bool switching = false;  // the switch was accepted: the firmware is resetting
  Clock::time_point erase_done{};
  bool ready_pending = false;

  struct Transfer {
    bool active = false;
    bool ready_sent = false;
    bool done = false;
    bool parallel = false;
    uint8_t ota_index = 0;
    uint8_t collection = 0;
    std::vector<size_t> units;
    uint8_t failed_map = 0;
    std::vector<uint8_t> received;
    bool framed = false;
    size_t chunk = 63;
    size_t next_pause = 0;
    std::vector<bool> data_fault_fired;
    bool finish_armed = false;
    Clock::time_point last_data{};
    uint64_t generation = 0;
  } t;
  uint64_t transfers = 0;
  std::map<uint8_t, bool> stalled;
  std::map<uint8_t, Clock::time_point> busy_until;

  const OtaUnitConfig* unit(size_t u) const {
    if (u == 0) return config.self ? &*config.self : nullptr;
    if (u <= 4) return config.slots[u - 1] ? &*config.slots[u - 1] : nullptr;
    return nullptr;
  }

  // The first fault of the phase that still fires, counted down.
  std::optional<OtaFault> take_fault(size_t u, OtaPhase phase) {
    const OtaUnitConfig* c = unit(u);
    if (!c) return std::nullopt;
    for (size_t i = 0; i < c->faults.size(); ++i) {
      if (c->faults[i].phase != phase || fault_left[u][i] == 0) continue;
      if (fault_left[u][i] > 0) --fault_left[u][i];
      return c->faults[i];
    }
    return std::nullopt;
  }

  bool alive() const { return sim->reset_count() == epoch; }

  void push(uint8_t collection, std::vector<uint8_t> report) {
    if (auto device = device_now()) sim->push_input(device, collection, std::move(report));
  }
  // The same; the flag is set once the host has read the report.
  std::shared_ptr<std::atomic<bool>> push_tracked(uint8_t collection, std::vector<uint8_t> report) {
    if (auto device = device_now()) return sim->push_input_tracked(device, collection, std::move(report));
    return nullptr;
  }

  std::shared_ptr<FamilyDevice> family_now() const {
    auto device = device_now();
    return device ? family_device_of(*device) : nullptr;
  }

  bool tx_online(size_t u) const {
    auto fam = family_now();
    if (!fam || u == 0) return u == 0;
    auto m = fam->snapshot();
    return m.slots[u - 1].paired && m.slots[u - 1].tx.online;
  }

  void set_tx_online(size_t u, bool online, const OtaUnitConfig* after = nullptr) {
    auto fam = family_now();
    if (!fam || u == 0) return;
    fam->update([&](FamilyDeviceModel& m) {
      auto& tx = m.slots[u - 1].tx;
      tx.online = online;
      if (after && after->version_after_code) tx.identity.version_code = after->version_after_code;
      if (after && after->version_after_name) tx.identity.version_name = after->version_after_name;
    });
  }
};

namespace {

using State = OtaDevice::State;

void schedule(const std::shared_ptr<State>& s, milliseconds delay, std::function<void(State&)> work) {
  std::thread([s, delay, work = std::move(work)] {
    std::this_thread::sleep_for(delay);
    auto keep = s->sim_owner.lock();
    if (s->sim_shared && !keep) return;
    std::lock_guard lock(s->mutex);
    if (s->alive()) work(*s);
  }).detach();
}

void hook_device(const std::shared_ptr<State>& s, const std::shared_ptr<SimDevice>& device);

// The USB device leaves the bus; with `back`, it returns after that long.
void go_away(const std::shared_ptr<State>& s, std::optional<milliseconds> back,
             std::function<void(State&)> on_back = {}) {
  State& st = *s;
  auto gone = st.device_now();
  if (!gone) return;
  if (auto fam = family_device_of(*gone)) st.family = fam->snapshot();
  for (const auto& c : st.usb_model.collections) st.usb_faults[c.number] = gone->faults(c.number);
  st.other_handlers.clear();
  for (int code = 0; code <= 0xFF; ++code) {
    const auto command = static_cast<uint8_t>(code);
    if (auto handler = gone->handler(command)) st.other_handlers[command] = *handler;
  }
  st.device_ref.reset();
  st.t = {};
  st.high_speed = false;
  st.switching = false;
  st.ready_pending = false;
  st.stalled.clear();
  st.sim->unplug(gone);
  if (!back) return;
  schedule(s, *back, [s, on_back = std::move(on_back)](State& st) {
    if (st.device_now()) return;
    auto fresh = st.sim->plug(st.usb_model);
    if (st.family) attach_family_device(*fresh, *st.family);
    for (const auto& [collection, faults] : st.usb_faults) fresh->set_faults(collection, faults);
    st.device_ref = fresh;
    hook_device(s, fresh);
    // Handlers the family and the upgrade did not register again.
    for (const auto& [command, handler] : st.other_handlers) {
      if (!fresh->handler(command)) fresh->set_handler(command, handler);
    }
    if (on_back) on_back(st);
  });
}

void write_flash_file(const OtaUnitConfig& c, const std::vector<uint8_t>& flash) {
  if (!c.flash_file) return;
  std::ofstream out(*c.flash_file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
}

// A receiver reports the outcome of a relayed write in the upgrade state of
// every transmitter it wrote: the targets, which took the image and which did
// not (phase 3 success, 4 failed). The failed ones stay on the radio link; the
// others leave it to restart.
void report_relay_outcome(State& st, const std::vector<size_t>& units, uint8_t success, uint8_t fail) {
  auto fam = st.family_now();
  if (!fam) return;
  uint8_t map = 0;
  for (size_t u : units) map |= static_cast<uint8_t>(1u << (u - 1));
  fam->update([&](FamilyDeviceModel& m) {
    for (size_t u : units) {
      if (u == 0) continue;
      const uint8_t bit = static_cast<uint8_t>(1u << (u - 1));
      UpgradeStateReport r;
      r.target = static_cast<uint8_t>(u + 1);
      r.phase = (fail & bit) ? 4 : 3;
      r.progress = (fail & bit) ? 0 : 100;
      r.tx_online_map = fail & map;
      r.error_code = (fail & bit) ? kErrorVerify : 0;
      r.target_map = map;
      r.success_map = success;
      r.fail_map = fail;
      m.slots[u - 1].tx.upgrade_state = r;
    }
  });
}

// A relayed transmitter that came back on its old firmware did not take the
// update: the receiver moves it from the success map to the fail map of every
// transmitter it wrote in that run.
void report_relay_unit_failed(State& st, size_t u) {
  auto fam = st.family_now();
  if (!fam || u == 0) return;
  const uint8_t bit = static_cast<uint8_t>(1u << (u - 1));
  fam->update([&](FamilyDeviceModel& m) {
    for (auto& slot : m.slots) {
      auto& r = slot.tx.upgrade_state;
      if (!r || !(r->target_map & bit)) continue;
      r->success_map &= static_cast<uint8_t>(~bit);
      r->fail_map |= bit;
      r->tx_online_map |= bit;
      if (r->target == u + 1) {
        r->phase = 4;
        r->progress = 0;
        r->error_code = kErrorVerify;
      }
    }
  });
}

// Runs `then` (as scheduled work) once `fetched` is set, or kFetchWait after `sent`.
void once_fetched(const std::shared_ptr<State>& s, std::shared_ptr<std::atomic<bool>> fetched, Clock::time_point sent,
                  std::function<void(State&)> then) {
  if (!fetched || *fetched || Clock::now() - sent >= kFetchWait) {
    schedule(s, milliseconds(0), std::move(then));
    return;
  }
  schedule(s, milliseconds(5), [s, fetched = std::move(fetched), sent, then = std::move(then)](State&) {
    once_fetched(s, fetched, sent, then);
  });
}

// The unit restarts into its new firmware after an accepted finish (whose
// report `fetched` tells when the host has read it).
void reboot(const std::shared_ptr<State>& s, size_t u, std::shared_ptr<std::atomic<bool>> fetched = nullptr) {
  const OtaUnitConfig* c = s->unit(u);
  auto fault = s->take_fault(u, OtaPhase::Reboot);
  const auto kind = fault ? std::optional(fault->kind) : std::nullopt;
  const milliseconds back(c->reboot_ms + (kind == OtaFaultKind::Drop ? fault->reappear_ms : 0));
  // The device itself leaves the bus once its finish report is out; a relayed
  // transmitter drops off the radio link at once.
  auto restart = [s, u, c, kind, back](State& st) {
    if (u == 0) {
      auto fam = st.family_now();
      if (fam && kind != OtaFaultKind::WrongAck) {
        fam->update([&](FamilyDeviceModel& m) {
          if (c->version_after_code) m.self.identity.version_code = c->version_after_code;
          if (c->version_after_name) m.self.identity.version_name = c->version_after_name;
        });
      }
      if (kind == OtaFaultKind::Vanish) {
        go_away(s, std::nullopt);
        return;
      }
      go_away(s, back, [kind](State& st) {
        if (kind != OtaFaultKind::DeviceError && kind != OtaFaultKind::Silence) return;
        // The new firmware does not answer its version read properly.
        auto device = st.device_now();
        for (const auto& col : st.usb_model.collections) {
          FaultScript f = device->faults(col.number);
          f.commands.insert(2);
          if (kind == OtaFaultKind::DeviceError) f.device_error = kErrorVerify;
          else f.silent = true;
          device->set_faults(col.number, f);
        }
      });
      return;
    }
    st.set_tx_online(u, false);
    if (kind == OtaFaultKind::Vanish || kind == OtaFaultKind::DeviceError || kind == OtaFaultKind::Silence) return;
    schedule(s, back, [u, c, kind](State& st) {
      st.set_tx_online(u, true, kind == OtaFaultKind::WrongAck ? nullptr : c);
      if (kind == OtaFaultKind::WrongAck) report_relay_unit_failed(st, u);
    });
  };
  if (u != 0) {
    schedule(s, milliseconds(0), std::move(restart));
    return;
  }
  const auto sent = Clock::now();
  schedule(s, kResetDelay, [s, fetched = std::move(fetched), sent, restart = std::move(restart)](State& st) {
    if (!fetched || *fetched) restart(st);
    else once_fetched(s, fetched, sent, restart);
  });
}

// A unit that is lost: the device itself leaves the bus, a relayed
// transmitter goes offline.
void lose_unit(const std::shared_ptr<State>& s, size_t u, const OtaFault& f) {
  const std::optional<milliseconds> back =
      f.kind == OtaFaultKind::Drop ? std::optional(milliseconds(f.reappear_ms)) : std::nullopt;
  if (u == 0) {
    go_away(s, back);
    return;
  }
  s->set_tx_online(u, false);
  if (back) schedule(s, *back, [u](State& st) { st.set_tx_online(u, true); });
}

std::vector<uint8_t> ready_event(uint8_t status, const OtaReadyParams& r) {
  return event({0x55, 0x02, status, r.proto, r.usb_mode, static_cast<uint8_t>(r.packet_len & 0xFF),
                static_cast<uint8_t>(r.packet_len >> 8), 0x00, r.flags});
}

std::vector<uint8_t> finish_event(uint8_t status, uint32_t rx_bytes, uint8_t error) {
  return event({0x55, 0x01, status, static_cast<uint8_t>(rx_bytes), static_cast<uint8_t>(rx_bytes >> 8),
                static_cast<uint8_t>(rx_bytes >> 16), static_cast<uint8_t>(rx_bytes >> 24), error});
}

void send_ready(const std::shared_ptr<State>& s) {
  State& st = *s;
  if (!st.t.active || st.t.ready_sent) return;
  st.t.ready_sent = true;
  st.push(st.t.collection, ready_event(1, st.unit(st.t.units.front())->ready));
}

void on_switch(const std::shared_ptr<State>& s, uint8_t collection) {
  State& st = *s;
  const OtaUnitConfig* c = st.unit(0);
  if (!c || st.usb_model.role != DeviceRole::Rx) return;
  if (!c->high_speed) {
    st.push(collection, event({0x55, 0x20, 0x02}));
    return;
  }
  if (auto f = st.take_fault(0, OtaPhase::Switch)) {
    switch (f->kind) {
      case OtaFaultKind::Silence: return;
      case OtaFaultKind::DeviceError: st.push(collection, event({0x55, 0x20, 0x02})); return;
      case OtaFaultKind::WrongAck: st.push(collection, event({0x55, 0x21, 0x01})); return;
      case OtaFaultKind::Drop:
      case OtaFaultKind::Vanish: lose_unit(s, 0, *f); return;
    }
  }
  st.push(collection, event({0x55, 0x20, 0x01}));
  st.switching = true;
  const OtaHighSpeed hs = *c->high_speed;
  schedule(s, kSwitchResetDelay, [s, hs](State&) {
    go_away(s, milliseconds(hs.vanish_ms), [hs](State& st) {
      st.high_speed = true;
      st.erase_done = Clock::now() + milliseconds(hs.erase_ms);
    });
  });
}

void begin_transfer(State& st, uint8_t collection, uint8_t ota_index, bool parallel, std::vector<size_t> units) {
  st.t = {};
  st.t.generation = ++st.transfers;
  st.stalled.clear();
  st.t.active = true;
  st.t.collection = collection;
  st.t.ota_index = ota_index;
  st.t.parallel = parallel;
  st.t.units = std::move(units);
  st.t.data_fault_fired.assign(5, false);
  const OtaUnitConfig* c = st.unit(st.t.units.front());
  const OtaReadyParams& r = c->ready;
  const bool relay = ota_index != 0 || parallel;
  st.t.framed = relay ? (r.proto >= 2 && (r.flags & 1)) : r.proto >= 2;
  if (relay) st.t.chunk = r.packet_len >= 1000 ? 1020 : std::min<size_t>(r.packet_len, 63);
  else st.t.chunk = (r.usb_mode == 1 && r.packet_len >= 1000) ? 1020 : 63;
  st.t.next_pause = c->flow.every_bytes;
  // The firmware's receive buffer is there, and touched, before the first
  // byte comes, so that taking data costs no page faults of this process;
  // the host pads the stream past the image by up to one 130560-byte block.
  st.t.received.resize(std::min(kMaxFlash, c->image.size() + 130560));
  st.t.received.clear();
  for (size_t u : st.t.units) ++st.records[u].starts;
}

void on_start(const std::shared_ptr<State>& s, uint8_t collection, uint8_t ota_index) {
  State& st = *s;
  if (ota_index > 4) return;
  const size_t u = ota_index;
  const OtaUnitConfig* c = st.unit(u);
  if (!c || st.switching) return;  // no OTA for this unit, or resetting: the firmware ignores the report
  if (st.high_speed) {
    // After the switch only a start on the command collection counts.
    if (collection != 3 || u != 0) return;
    if (st.t.active && !st.t.done) return;
  }
  if (u != 0 && !st.tx_online(u)) {
    st.push(collection, ready_event(0, c->ready));
    return;
  }
  if (auto f = st.take_fault(u, OtaPhase::Ready)) {
    switch (f->kind) {
      case OtaFaultKind::Silence: return;
      case OtaFaultKind::DeviceError: st.push(collection, ready_event(0, c->ready)); return;
      case OtaFaultKind::WrongAck: st.push(collection, ready_event(2, c->ready)); return;
      case OtaFaultKind::Drop:
      case OtaFaultKind::Vanish: lose_unit(s, u, *f); return;
    }
  }
  begin_transfer(st, collection, ota_index, false, {u});
  milliseconds delay(c->ready.delay_ms);
  if (st.high_speed) {
    auto now = Clock::now();
    if (st.erase_done > now) delay += std::chrono::duration_cast<milliseconds>(st.erase_done - now);
  }
  schedule(s, delay, [s](State&) { send_ready(s); });
}

void on_parallel_start(const std::shared_ptr<State>& s, uint8_t collection, uint8_t map) {
  State& st = *s;
  if (st.usb_model.role != DeviceRole::Rx) return;
  uint8_t success = 0, fail = 0;
  std::vector<size_t> units;
  for (size_t u = 1; u <= 4; ++u) {
    const uint8_t bit = static_cast<uint8_t>(1u << (u - 1));
    if (!(map & bit)) continue;
    bool ok = st.unit(u) && st.tx_online(u);
    if (ok) {
      if (auto f = st.take_fault(u, OtaPhase::Ready)) {
        ok = false;
        if (f->kind == OtaFaultKind::Drop || f->kind == OtaFaultKind::Vanish) lose_unit(s, u, *f);
      }
    }
    if (ok) {
      success |= bit;
      units.push_back(u);
    } else {
      fail |= bit;
    }
  }
  OtaReadyParams r;
  if (!units.empty()) {
    r = st.unit(units.front())->ready;
    begin_transfer(st, collection, 0, true, units);
    st.t.ready_sent = true;
  }
  auto report = event({0x55, 0x03, static_cast<uint8_t>(units.empty() ? 0 : 1), r.proto, success, fail,
                       static_cast<uint8_t>(r.packet_len & 0xFF), static_cast<uint8_t>(r.packet_len >> 8), map, r.flags,
                       0x00});
  schedule(s, milliseconds(r.delay_ms), [collection, report](State& st) { st.push(collection, report); });
}

void finish_transfer(const std::shared_ptr<State>& s) {
  State& st = *s;
  auto& t = st.t;
  t.done = true;
  const uint32_t rx = static_cast<uint32_t>(std::min<size_t>(t.received.size(), UINT32_MAX));
  if (!t.parallel) {
    const size_t u = t.units.front();
    const OtaUnitConfig* c = st.unit(u);
    uint8_t status = verified(t.received, c->image) ? 1 : 2;
    uint8_t error = status == 1 ? 0 : kErrorVerify;
    if (auto f = st.take_fault(u, OtaPhase::Finish)) {
      switch (f->kind) {
        case OtaFaultKind::Silence: return;
        case OtaFaultKind::DeviceError: status = 0; error = kErrorVerify; break;
        case OtaFaultKind::WrongAck: status = 2; error = kErrorVerify; break;
        case OtaFaultKind::Drop:
        case OtaFaultKind::Vanish: lose_unit(s, u, *f); return;
      }
    }
    // The image is in flash before the finish report goes out: a host may
    // end at once on that report.
    if (status == 1) {
      st.records[u].flash = t.received;
      ++st.records[u].accepted_finishes;
      write_flash_file(*c, t.received);
    } else {
      ++st.records[u].rejected_finishes;
    }
    auto fetched = st.push_tracked(t.collection, finish_event(status, rx, error));
    if (u != 0) {
      const uint8_t bit = static_cast<uint8_t>(1u << (u - 1));
      report_relay_outcome(st, t.units, status == 1 ? bit : 0, status == 1 ? 0 : bit);
    }
    if (status == 1) reboot(s, u, std::move(fetched));
    return;
  }
  uint8_t success = 0, fail = t.failed_map;
  bool wrong_kind = false;
  std::vector<size_t> accepted;
  for (size_t u : t.units) {
    const uint8_t bit = static_cast<uint8_t>(1u << (u - 1));
    if (fail & bit) continue;
    bool ok = verified(t.received, st.unit(u)->image);
    if (auto f = st.take_fault(u, OtaPhase::Finish)) {
      ok = false;
      if (f->kind == OtaFaultKind::WrongAck) wrong_kind = true;
      if (f->kind == OtaFaultKind::Drop || f->kind == OtaFaultKind::Vanish) lose_unit(s, u, *f);
    }
    if (ok) {
      success |= bit;
      accepted.push_back(u);
    } else {
      fail |= bit;
    }
  }
  uint8_t map = 0;
  for (size_t u : t.units) map |= static_cast<uint8_t>(1u << (u - 1));
  map |= t.failed_map;
  for (size_t u : t.units) {
    const uint8_t bit = static_cast<uint8_t>(1u << (u - 1));
    if (success & bit) {
      st.records[u].flash = t.received;
      ++st.records[u].accepted_finishes;
      write_flash_file(*st.unit(u), t.received);
    } else {
      ++st.records[u].rejected_finishes;
    }
  }
  if (wrong_kind) {
    st.push(t.collection, finish_event(1, rx, 0));  // a single-target finish where a parallel one belongs
  } else {
    st.push(t.collection, event({0x55, 0x04, static_cast<uint8_t>(success ? 1 : 0), success, fail,
                                 static_cast<uint8_t>(rx), static_cast<uint8_t>(rx >> 8), static_cast<uint8_t>(rx >> 16),
                                 static_cast<uint8_t>(rx >> 24), map, static_cast<uint8_t>(fail ? kErrorVerify : 0)}));
  }
  report_relay_outcome(st, t.units, success, fail);
  for (size_t u : t.units) {
    if (success & static_cast<uint8_t>(1u << (u - 1))) reboot(s, u);
  }
}

// The firmware checks the image once the data has stopped coming (the host
// pads the stream past the image's end).
void arm_finish(const std::shared_ptr<State>& s) {
  const uint64_t generation = s->t.generation;
  schedule(s, kFinishIdle, [s, generation](State& st) {
    if (!st.t.active || st.t.done || st.t.generation != generation) return;
    if (Clock::now() - st.t.last_data < kFinishIdle) {
      arm_finish(s);
      return;
    }
    finish_transfer(s);
  });
}

void on_data(const std::shared_ptr<State>& s, uint8_t collection, std::span<const uint8_t> report) {
  State& st = *s;
  auto& t = st.t;
  if (!t.active || !t.ready_sent || t.done || report.size() < 2) return;
  std::span<const uint8_t> chunk;
  if (t.framed) {
    if (report.size() < 3) return;
    size_t length = std::min<size_t>(static_cast<size_t>(report[1] | (report[2] << 8)), report.size() - 3);
    chunk = report.subspan(3, length);
  } else {
    chunk = report.subspan(1, std::min(t.chunk, report.size() - 1));
  }
  if (t.received.size() + chunk.size() > kMaxFlash) return;
  t.received.insert(t.received.end(), chunk.begin(), chunk.end());

  const OtaUnitConfig* lead = st.unit(t.units.front());
  if (lead->flow.every_bytes > 0 && t.received.size() >= t.next_pause) {
    // The firmware writes a block to flash and holds the host meanwhile.
    t.next_pause += lead->flow.every_bytes;
    const uint8_t at = t.collection;
    st.push(at, event({0x55, 0x60, 0xFF}));
    schedule(s, milliseconds(lead->flow.pause_ms), [at](State& st) { st.push(at, event({0x55, 0x60, 0x00})); });
  }

  for (size_t u : std::vector<size_t>(t.units)) {
    if (t.data_fault_fired[u] || st.t.done) continue;
    const OtaUnitConfig* c = st.unit(u);
    // Faults of the data phase fire once the transfer has reached their byte.
    bool due = false;
    for (const auto& f : c->faults) {
      if (f.phase == OtaPhase::Data && t.received.size() >= f.at_byte.value_or(c->image.size() / 2)) due = true;
    }
    if (!due) continue;
    auto f = st.take_fault(u, OtaPhase::Data);
    t.data_fault_fired[u] = true;
    if (!f) continue;
    const uint8_t bit = u == 0 ? 0 : static_cast<uint8_t>(1u << (u - 1));
    const uint32_t rx = static_cast<uint32_t>(t.received.size());
    switch (f->kind) {
      case OtaFaultKind::Silence: st.stalled[collection] = true; break;
      case OtaFaultKind::DeviceError:
        if (t.parallel) {
          t.failed_map |= bit;
        } else {
          st.push(t.collection, finish_event(0, rx, kErrorVerify));
          t.done = true;
        }
        break;
      case OtaFaultKind::WrongAck:
        if (t.parallel) {
          t.failed_map |= bit;
        } else {
          st.push(t.collection, finish_event(2, rx, kErrorVerify));
          t.done = true;
        }
        break;
      case OtaFaultKind::Drop:
      case OtaFaultKind::Vanish:
        if (u != 0) {
          // The receiver loses the transmitter it relays to.
          lose_unit(s, u, *f);
          if (t.parallel) {
            t.failed_map |= bit;
          } else {
            st.push(t.collection, finish_event(0, rx, kErrorTargetOffline));
            t.done = true;
          }
        } else {
          lose_unit(s, u, *f);
          return;
        }
        break;
    }
  }
  if (!st.t.active || st.t.done) return;
  t.last_data = Clock::now();
  if (t.received.size() >= lead->image.size() && !t.finish_armed) {
    t.finish_armed = true;
    arm_finish(s);
  }
}

void on_report(const std::shared_ptr<State>& s, const SimDevice* from, uint8_t collection, std::span<const uint8_t> report) {
  std::lock_guard lock(s->mutex);
  State& st = *s;
  if (!st.alive() || st.device_now().get() != from || report.empty()) return;
  if (!vendor_collection(st.usb_model, collection)) return;
  if (report[0] == 0x41) {
    on_data(s, collection, report);
    return;
  }
  if (report.size() < 3 || report[0] != 0x55) return;
  if (report[1] == 0x20 && report[2] == 0x00) on_switch(s, collection);
  else if (report[1] == 0x55) on_start(s, collection, report[2]);
  else if (report[1] == 0x56 && report.size() >= 5 && report[2] == 0x01) on_parallel_start(s, collection, report[4]);
}

bool gate(const std::shared_ptr<State>& s, uint8_t collection, std::span<const uint8_t> report, int timeout_ms) {
  Clock::time_point end;
  {
    std::lock_guard lock(s->mutex);
    if (s->stalled[collection]) {
      end = Clock::now() + milliseconds(std::max(timeout_ms, 0));
    } else {
      const auto duration = report.size() > 64 ? microseconds(s->config.link.long_report_us)
                                               : microseconds(s->config.link.short_report_us);
      auto start = std::max(Clock::now(), s->busy_until[collection]);
      end = start + duration;
      s->busy_until[collection] = end;
      if (!report.empty() && report[0] == 0x41) {
        OtaLinkRecord& link = s->link;
        ++link.data_reports;
        link.data_busy += duration;
        if (link.data_reports == 1) link.first_data = start;
        link.last_data_end = end;
        link.data_spans.push_back({start, end});
      }
      spin_until(end);  // the report holds the link; nobody else may write meanwhile
      return true;
    }
  }
  std::this_thread::sleep_until(end);
  return false;
}

void hook_device(const std::shared_ptr<State>& s, const std::shared_ptr<SimDevice>& device) {
  // The device keeps the state alive across its re-enumerations.
  *device->extension<std::shared_ptr<State>>() = s;
  std::weak_ptr<State> weak = s;
  const SimDevice* raw = device.get();
  device->set_report_listener([weak, raw](uint8_t collection, std::span<const uint8_t> report) {
    if (auto s = weak.lock()) on_report(s, raw, collection, report);
  });
  device->set_link_gate([weak](uint8_t collection, std::span<const uint8_t> report, int timeout_ms) {
    auto s = weak.lock();
    return !s || gate(s, collection, report, timeout_ms);
  });
}

}  // namespace

namespace {

// The states of the process's OTA devices, for ota_unit_flashes.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::weak_ptr<OtaDevice::State>>& registry() {
  static auto* list = new std::vector<std::weak_ptr<OtaDevice::State>>();
  return *list;
}

}  // namespace

OtaDevice::OtaDevice(Simulator& sim, std::shared_ptr<SimDevice> device, OtaDeviceConfig config)
    : state_(std::make_shared<State>()) {
  {
    std::lock_guard lock(registry_mutex());
    auto& list = registry();
    std::erase_if(list, [](const auto& weak) { return weak.expired(); });
    list.push_back(state_);
  }
  state_->sim = &sim;
  state_->sim_owner = sim.weak_from_this();
  state_->sim_shared = !state_->sim_owner.expired();
  state_->epoch = sim.reset_count();
  state_->usb_model = device->model();
  state_->device_ref = device;
  for (size_t u = 0; u < 5; ++u) {
    const OtaUnitConfig* c = u == 0 ? (config.self ? &*config.self : nullptr)
                                    : (config.slots[u - 1] ? &*config.slots[u - 1] : nullptr);
    if (c) {
      for (const auto& f : c->faults) state_->fault_left[u].push_back(f.times);
    }
  }
  state_->config = std::move(config);
}

void OtaDevice::hook(const std::shared_ptr<SimDevice>& device) { hook_device(state_, device); }

OtaUnitRecord OtaDevice::record(size_t unit) const {
  std::lock_guard lock(state_->mutex);
  return state_->records.at(unit);
}

OtaLinkRecord OtaDevice::link_record() const {
  std::lock_guard lock(state_->mutex);
  return state_->link;
}

void OtaDevice::clear_link_record() {
  std::lock_guard lock(state_->mutex);
  state_->link = {};
  state_->link.data_spans.reserve(1u << 16);
}

std::shared_ptr<SimDevice> OtaDevice::current() const {
  std::lock_guard lock(state_->mutex);
  return state_->device_now();
}

std::vector<OtaUnitFlash> ota_unit_flashes() {
  std::vector<std::shared_ptr<OtaDevice::State>> states;
  {
    std::lock_guard lock(registry_mutex());
    for (const auto& weak : registry()) {
      if (auto s = weak.lock()) states.push_back(std::move(s));
    }
  }
  std::vector<OtaUnitFlash> out;
  for (const auto& s : states) {
    std::lock_guard lock(s->mutex);
    for (size_t u = 0; u < 5; ++u) {
      const OtaUnitConfig* c = s->unit(u);
      if (!c) continue;
      OtaUnitFlash entry;
      entry.serial = s->usb_model.serial.value_or("");
      entry.target = u == 0 ? s->usb_model.role_byte() : static_cast<uint8_t>(u + 1);
      entry.image = s->records[u].flash;
      if (verified(entry.image, c->image)) entry.image.resize(c->image.size());
      out.push_back(std::move(entry));
    }
  }
  return out;
}

std::shared_ptr<OtaDevice> attach_ota_device(Simulator& sim, const std::shared_ptr<SimDevice>& device,
                                             OtaDeviceConfig config) {
  auto ota = std::make_shared<OtaDevice>(sim, device, std::move(config));
  ota->hook(device);
  // The object lives as long as the simulator keeps the device's hooks.
  device->extension<std::shared_ptr<OtaDevice>>();
  *device->extension<std::shared_ptr<OtaDevice>>() = ota;
  return ota;
}

}  // namespace dz::sim
