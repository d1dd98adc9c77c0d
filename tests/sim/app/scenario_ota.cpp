/*
 * Carries a scenario's upgrade keys to three places: the host's waits, the USB model's report
 * length, and the simulated firmware of each unit. The report length must be set on the model
 * before the device is plugged, while the firmware is attached to the device that plugging
 * returned. Unknown phase or kind names and unreadable images throw, and the callers are expected
 * to handle that.
 */
#include "sim/app/scenario_ota.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sim/ota_device.hpp"

namespace dz::sim {

namespace {

// The product is cut toward zero, not rounded: 250 ms at 0.01 gives 2 ms, and 40 ms at 0.02 gives
// 0.
std::chrono::milliseconds scaled(std::chrono::milliseconds v, double f) {
  return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(v.count()) * f));
}

// Names must match exactly. Throwing on an unknown one keeps a misspelt fault from turning into a
// run without it.
OtaPhase phase_of(const std::string& s) {
  if (s == "switch") return OtaPhase::Switch;
  if (s == "ready") return OtaPhase::Ready;
  if (s == "data") return OtaPhase::Data;
  if (s == "finish") return OtaPhase::Finish;
  if (s == "reboot") return OtaPhase::Reboot;
  throw std::runtime_error("unknown ota phase " + s);
}

// Independent of phase_of: no pairing of phase and kind is refused here.
OtaFaultKind kind_of(const std::string& s) {
  if (s == "silence") return OtaFaultKind::Silence;
  if (s == "deviceError") return OtaFaultKind::DeviceError;
  if (s == "wrongAck") return OtaFaultKind::WrongAck;
  if (s == "drop") return OtaFaultKind::Drop;
  if (s == "vanish") return OtaFaultKind::Vanish;
  throw std::runtime_error("unknown ota fault kind " + s);
}

// Binary mode keeps Windows from translating line ends inside the image. An empty file is accepted
// and gives an empty vector.
std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The image is loaded into memory here, while the flash file is only resolved to a path and not
// opened. Joining with `base` leaves an absolute path as it is.
OtaUnitConfig read_unit_ota(const Json& j, const std::filesystem::path& base) {
  OtaUnitConfig c;
  if (auto image = j.find("image"); image != j.end()) c.image = read_bytes(base / image->get<std::string>());
  if (auto flash = j.find("flashFile"); flash != j.end()) c.flash_file = (base / flash->get<std::string>()).string();
  if (auto after = j.find("versionAfter"); after != j.end()) {
    if (after->contains("code")) c.version_after_code = after->at("code").get<uint32_t>();
    if (after->contains("name")) c.version_after_name = after->at("name").get<std::string>();
  }
  if (auto r = j.find("ready"); r != j.end()) {
    // Each default is the field's current value, so a partial "ready" object changes only what it
    // names.
    c.ready.proto = r->value<uint8_t>("proto", c.ready.proto);
    c.ready.usb_mode = r->value<uint8_t>("usbMode", c.ready.usb_mode);
    c.ready.packet_len = r->value<uint16_t>("packetLen", c.ready.packet_len);
    c.ready.flags = r->value<uint8_t>("flags", c.ready.flags);
    c.ready.delay_ms = r->value<int>("delayMs", c.ready.delay_ms);
  }
  if (auto hs = j.find("highSpeed"); hs != j.end()) {
    // The object's presence is what sets this: "highSpeed": {} gives 100 and 300 ms, while leaving
    // the key out keeps the config's default.
    c.high_speed = OtaHighSpeed{hs->value<int>("vanishMs", 100), hs->value<int>("eraseMs", 300)};
  }
  c.reboot_ms = j.value<int>("rebootMs", c.reboot_ms);
  if (auto flow = j.find("flowControl"); flow != j.end()) {
    c.flow = OtaFlowControl{flow->value<size_t>("everyBytes", 0), flow->value<int>("pauseMs", 0)};
  }
  if (auto faults = j.find("faults"); faults != j.end()) {
    for (const auto& f : *faults) {
      OtaFault fault;
      // "phase" and "kind" are required, and at() throws without them; the remaining keys are
      // optional.
      fault.phase = phase_of(f.at("phase").get<std::string>());
      fault.kind = kind_of(f.at("kind").get<std::string>());
      if (f.contains("atByte")) fault.at_byte = f.at("atByte").get<size_t>();
      fault.reappear_ms = f.value<int>("reappearMs", fault.reappear_ms);
      fault.times = f.value<int>("times", -1);
      c.faults.push_back(fault);
    }
  }
  return c;
}

}  // namespace

// The scale is applied first and the named waits after it, so those are taken literally:
// upgradeTimeScale 0.02 with confirmMs 3000 leaves both confirmation waits at 3000 ms, not 60.
void apply_upgrade_timings(const Json& t, headless::HeadlessTimings& timings) {
  if (auto it = t.find("upgradeTimeScale"); it != t.end() && !it->is_null()) {
    const double f = it->get<double>();
    // This one is scaled from fresh defaults, but the ota waits below are scaled from their
    // current values, so a second call with 0.5 would bring those to a quarter.
    timings.upgrade = upgrade::UpgradeTimings{}.scaled(f);
    timings.ota.rx_confirm = scaled(timings.ota.rx_confirm, f);
    timings.ota.target_confirm = scaled(timings.ota.target_confirm, f);
    timings.ota.mismatch_after = scaled(timings.ota.mismatch_after, f);
    timings.ota.poll_pause = scaled(timings.ota.poll_pause, f);
  }
  // The new version's confirmation wait and each version search in it, for
  // runs whose device never comes back.
  if (auto it = t.find("confirmMs"); it != t.end()) {
    timings.ota.rx_confirm = timings.ota.target_confirm = std::chrono::milliseconds(it->get<int64_t>());
  }
  // The scale above leaves the search wait alone; only this key changes it.
  if (auto it = t.find("versionSearchMs"); it != t.end()) timings.ota.search = std::chrono::milliseconds(it->get<int64_t>());
}

// Sets the input and output lengths alike. A model without collection 3 is left unchanged.
void apply_usb_ota_keys(const Json& device, DeviceModel& usb) {
  auto it = device.find("col03ReportLength");
  if (it == device.end()) return;
  const auto length = it->get<size_t>();
  for (auto& c : usb.collections) {
    if (c.number == 3) c.input_report_length = c.output_report_length = length;
  }
}

// Collects the "ota" objects of the device's own unit and its slots, and attaches nothing when
// there are none.
void attach_scenario_ota(const Json& device, const std::shared_ptr<SimDevice>& plugged, Simulator& simulator,
                         const std::filesystem::path& base) {
  OtaDeviceConfig config;
  bool any = false;
  if (auto self = device.find("self"); self != device.end() && self->contains("ota")) {
    config.self = read_unit_ota(self->at("ota"), base);
    any = true;
  }
  if (auto slots = device.find("slots"); slots != device.end()) {
    for (size_t k = 0; k < slots->size() && k < 4; ++k) {
      const Json& s = slots->at(k);
      if (auto tx = s.find("tx"); tx != s.end() && tx->contains("ota")) {
        // The slot's position is kept: an "ota" on the third entry lands in slots[2] even when the
        // first two have none.
        config.slots[k] = read_unit_ota(tx->at("ota"), base);
        any = true;
      }
    }
  }
  // The rate is only a part of the OTA config, so "linkRate" without any "ota" has no effect here.
  if (auto rate = device.find("linkRate"); rate != device.end()) {
    config.link.long_report_us = rate->value<int>("longReportUs", config.link.long_report_us);
    config.link.short_report_us = rate->value<int>("shortReportUs", config.link.short_report_us);
  }
  if (any) attach_ota_device(simulator, plugged, std::move(config));
}

}  // namespace dz::sim
