/*
 * Turns a scenario document into a populated simulator: the file loader parses the text, then
 * load_scenario applies the waits, the library behaviour, the devices, the audio host and the
 * serial consoles, in that order. The readers throw on bad content and load_scenario turns the
 * exception into an error Status; steps already applied are not rolled back. Each device is built
 * as plain models first, then a closure plugs it and attaches its behaviour, either at once or on
 * a detached thread. Those threads hold the simulator by reference, so it has to outlive them.
 */
#include "sim/app/scenario.hpp"

#include <fstream>
#include <functional>
#include <optional>
#include <mutex>
#include <thread>
#include <sstream>

#include "common/json_read.hpp"
#include "device_service/setting_table.hpp"
#include "downloads/download_limits.hpp"
#include "fakes/audio/scripted_audio_host.hpp"
#include "platform/audio/audio_host.hpp"
#include "sim/app/json_fields.hpp"
#include "sim/app/scenario_ota.hpp"
#include "sim/app/scenario_screen.hpp"
#include "sim/app/scenario_serial.hpp"
#include "sim/family_device.hpp"

namespace dz::sim {

namespace {

using std::chrono::milliseconds;

// "timecode" has its own constant, so it is answered before the table is searched. An unknown key
// throws, which makes a misspelt setting fail the load instead of being ignored.
uint16_t setting_id(const std::string& key) {
  if (key == "timecode") return device_service::kTimecodeSettingId;
  for (const auto& row : device_service::SettingIdTable) {
    if (row.key == key) return row.id;
  }
  throw std::runtime_error("unknown setting " + key);
}

// Starts from a default UnitModel, so a section the scenario leaves out keeps the model's own
// values. Fields read with value() accept a missing key but throw on an explicit null; those read
// through opt_number and opt_text take both as "not given".
UnitModel read_unit(const Json& j) {
  UnitModel unit;
  unit.online = j.value("online", true);
  unit.battery = j.value<uint8_t>("battery", 255);
  unit.charging = j.value<uint8_t>("charging", 255);
  if (auto v = j.find("version"); v != j.end()) {
    unit.identity.version_code = opt_number<uint32_t>(*v, "code");
    unit.identity.version_name = opt_text(*v, "name");
    unit.identity.sn = opt_text(*v, "sn");
    unit.identity.protocol_version = opt_number<uint8_t>(*v, "protocolVersion");
    unit.identity.capabilities = opt_number<uint32_t>(*v, "capabilities");
  }
  if (auto s = j.find("settings"); s != j.end()) {
    // Values are stored as raw bytes under the numeric id: "gain": [3] becomes a one-byte vector
    // holding 3. Their length is not checked here.
    for (const auto& [key, bytes] : s->items()) unit.settings.values[setting_id(key)] = bytes.get<std::vector<uint8_t>>();
  }
  if (auto f = j.find("settingFaults"); f != j.end()) {
    for (const auto& [key, fault] : f->items()) {
      // The lookup creates the entry, so even an empty fault object leaves a default SettingFault
      // for that setting.
      SettingFault& sf = unit.settings.faults[setting_id(key)];
      sf.read_error = opt_number<uint8_t>(fault, "readError");
      sf.write_error = opt_number<uint8_t>(fault, "writeError");
      sf.silent_reads = fault.value("silentReads", 0);
      sf.silent_writes = fault.value("silentWrites", 0);
      sf.reply_without_item = fault.value("replyWithoutItem", false);
    }
  }
  return unit;
}

// With no keys given the script injects nothing: counts are 0, flags false and errors empty. An
// error given as 0 is still a given value, distinct from an absent one.
FaultScript read_fault(const Json& j) {
  FaultScript f;
  // "commands": [] ends in the same empty set as no list at all, so an empty list cannot be used
  // to mean "no command".
  if (auto c = j.find("commands"); c != j.end()) {
    for (uint8_t command : c->get<std::vector<uint8_t>>()) f.commands.insert(command);
  }
  f.times = j.value("times", -1);
  f.silent = j.value("silent", false);
  f.reply_delay_ms = j.value("replyDelayMs", 0);
  f.device_error = opt_number<uint8_t>(j, "deviceError");
  f.reply_target = opt_number<uint8_t>(j, "replyTarget");
  // These are counts of extra frames, unlike the flag of the same name below: "badCrc" inside
  // "stale" is a number, while the outer "badCrc" is a boolean about the reply itself.
  if (auto st = j.find("stale"); st != j.end()) {
    f.stale.other_target = st->value("otherTarget", 0);
    f.stale.wrong_sequence = st->value("wrongSequence", 0);
    f.stale.wrong_command = st->value("wrongCommand", 0);
    f.stale.not_response = st->value("notResponse", 0);
    f.stale.bad_crc = st->value("badCrc", 0);
    f.stale.bad_magic = st->value("badMagic", 0);
  }
  f.bad_crc = j.value("badCrc", false);
  f.short_read = opt_number<size_t>(j, "shortRead");
  f.open_error = opt_text(j, "openError");
  f.write_error = opt_text(j, "writeError");
  f.read_error = opt_text(j, "readError");
  f.raw_open_error = opt_number<int>(j, "rawOpenError");
  f.raw_opens_before_error = j.value("rawOpensBeforeError", 0);
  f.raw_write_error = opt_number<int>(j, "rawWriteError");
  f.raw_write_complete_error = opt_number<int>(j, "rawWriteCompleteError");
  f.raw_write_hangs = j.value("rawWriteHangs", false);
  f.raw_read_error = opt_number<int>(j, "rawReadError");
  f.output_report_error = opt_number<int>(j, "outputReportError");
  return f;
}

// Runs `step` once, `after` from now, on a thread of its own (the simulator
// lives as long as the process).
void at_time(milliseconds after, std::function<void()> step) {
  std::thread([after, step = std::move(step)] {
    std::this_thread::sleep_for(after);
    step();
  }).detach();
}

// Picks the presets for the role, lays the scenario's overrides on top, and only then touches the
// simulator. A missing or unknown role therefore throws before anything is plugged.
void plug_device(const Json& j, Simulator& simulator, const std::filesystem::path& base_dir) {
  const std::string role = j.at("role").get<std::string>();
  DeviceModel usb;
  FamilyDeviceModel family;
  if (role == "rx") {
    usb = DeviceModel::receiver();
    family = FamilyDeviceModel::receiver();
  } else if (role == "tx") {
    const auto index = j.value<uint8_t>("txIndex", 1);
    usb = DeviceModel::transmitter(index);
    // The two models number transmitters differently: the default txIndex 1 gives the USB model 1
    // and the family model 2.
    family = FamilyDeviceModel::transmitter(static_cast<uint8_t>(1 + index));
  } else if (role == "box") {
    usb = DeviceModel::charge_case();
    family = FamilyDeviceModel::charge_case_unit();
  } else {
    throw std::runtime_error("unknown role " + role);
  }
  if (auto vid = opt_number<uint16_t>(j, "vid")) usb.vid = *vid;
  if (auto pid = opt_number<uint16_t>(j, "pid")) usb.pid = *pid;
  // contains() is tested here so that an explicit null clears the preset's text, while a missing
  // key keeps it. For vid, pid and instance, null and missing both keep the preset.
  if (j.contains("product")) usb.product = opt_text(j, "product");
  if (j.contains("serial")) usb.serial = opt_text(j, "serial");
  if (auto instance = opt_text(j, "instance")) usb.instance = *instance;

  if (auto self = j.find("self"); self != j.end()) {
    // read_unit builds a whole new unit, which would lose the role's protocol version. It is saved
    // here and put back unless the scenario names "protocolVersion"; naming it as null leaves it
    // empty.
    auto protocol = family.self.identity.protocol_version;
    family.self = read_unit(*self);
    if (!self->contains("version") || !self->at("version").contains("protocolVersion"))
      family.self.identity.protocol_version = protocol;
  }
  if (auto slots = j.find("slots"); slots != j.end()) {
    // Entries past the fourth are ignored, and slots the list does not reach keep the role's
    // preset.
    for (size_t k = 0; k < slots->size() && k < 4; ++k) {
      const Json& s = slots->at(k);
      auto& slot = family.slots[k];
      slot.paired = s.value("paired", false);
      slot.audio_ready = s.value("audioReady", false);
      slot.data_ready = s.value("dataReady", false);
      slot.access_code = s.value<uint32_t>("accessCode", 0);
      slot.in_range = s.value("inRange", false);
      if (auto tx = s.find("tx"); tx != s.end()) slot.tx = read_unit(*tx);
    }
  }
  if (auto box = j.find("chargeCase"); box != j.end()) family.charge_case = read_unit(*box);

  std::vector<std::pair<uint8_t, FaultScript>> faults;
  // Fault scripts are parsed before the plug, so a malformed one stops the load with the device
  // still absent.
  if (auto list = j.find("faults"); list != j.end()) {
    for (const auto& fault : *list) faults.emplace_back(fault.at("collection").get<uint8_t>(), read_fault(fault));
  }
  // A receiver has a screen: the scenario's, or the built-in one.
  std::optional<ScreenModel> screen;
  // For the other roles a "screen" key is not read.
  if (role == "rx") {
    auto s = j.find("screen");
    screen = s != j.end() ? read_screen_model(*s, base_dir) : ScreenModel{};
  }
  // Has to run before the closure below, which takes its own copy of `usb`; a later change would
  // not reach the plugged device.
  apply_usb_ota_keys(j, usb);
  // Everything but the simulator is captured by value, because the closure may run on another
  // thread after this function has returned and its locals are gone.
  auto plug = [&simulator, usb, family, faults, screen, j, base_dir] {
    auto device = simulator.plug(usb);
    attach_family_device(*device, family);
    if (screen) attach_screen_device(*device, *screen);
    // The firmware image is read inside this call, so with "plugAfterMs" it is loaded at plug
    // time; screen frames were already loaded above.
    attach_scenario_ota(j, device, simulator, base_dir);
    for (const auto& [collection, script] : faults) device->set_faults(collection, script);
    return device;
  };
  // Hot-plug: a device can arrive late, and leave (for good) at a given time.
  const auto plug_after = opt_number<int64_t>(j, "plugAfterMs");
  const auto unplug_after = opt_number<int64_t>(j, "unplugAfterMs");
  // Without delays the plug runs on the calling thread, so an exception from it still reaches
  // load_scenario and becomes its error.
  if (!plug_after && !unplug_after) {
    plug();
    return;
  }
  // A shared cell through which the plug step hands the device to the unplug step, as the two may
  // run on different threads. Both delays count from this call: 500 and 2000 leave the device
  // present for about 1500 ms. An unplug that runs first finds the cell empty and does nothing.
  auto plugged = std::make_shared<std::shared_ptr<SimDevice>>();
  auto mutex = std::make_shared<std::mutex>();
  auto do_plug = [plug, plugged, mutex] {
    // Held for the whole plug, so an unplug that falls due meanwhile waits until the device is
    // fully attached.
    std::lock_guard lock(*mutex);
    *plugged = plug();
  };
  if (plug_after) at_time(milliseconds(*plug_after), do_plug);
  else do_plug();
  if (unplug_after) {
    at_time(milliseconds(*unplug_after), [&simulator, plugged, mutex] {
      std::lock_guard lock(*mutex);
      if (*plugged) simulator.unplug(*plugged);
    });
  }
}

}  // namespace

// Returns the first failure and skips the steps after it. Waits the scenario does not name keep
// the values the caller passed in.
Status load_scenario(const Json& scenario, Simulator& simulator, headless::HeadlessTimings& timings,
                     const std::filesystem::path& base_dir) {
  try {
    if (auto t = scenario.find("timings"); t != scenario.end()) {
      if (auto v = opt_number<int64_t>(*t, "deviceChoiceMs")) timings.device_choice = milliseconds(*v);
      if (auto v = opt_number<int64_t>(*t, "attemptPauseMs")) timings.choice.attempt_pause = milliseconds(*v);
      if (auto v = opt_number<int64_t>(*t, "scanWaitMs")) timings.scan_wait = milliseconds(*v);
      apply_upgrade_timings(*t, timings);
      // The online downloads' low-speed bound, answer wait and size bounds
      // (one for both kinds), for the page's download commands.
      downloads::Timings download = downloads::command_timings();
      // Changes are made on a copy of the current download waits and written back together, so a
      // scenario naming one of them leaves the others as they were.
      if (auto v = opt_number<int64_t>(*t, "downloadLowSpeedMs")) download.low_speed_span = milliseconds(*v);
      if (auto v = opt_number<int64_t>(*t, "downloadAnswerMs")) download.answer_timeout = milliseconds(*v);
      if (auto v = opt_number<uint64_t>(*t, "downloadBoundBytes")) {
        download.bounds.firmware = download.bounds.installer = *v;
      }
      downloads::set_command_timings(download);
    }
    if (auto lib = scenario.find("library"); lib != scenario.end()) {
      // Called even when the key is missing, which passes an empty optional and so replaces an
      // error set earlier. The delay is touched only when given.
      simulator.set_enumerate_error(opt_text(*lib, "enumerateError"));
      if (auto delay = opt_number<int64_t>(*lib, "enumerateDelayMs")) simulator.set_enumerate_delay(milliseconds(*delay));
    }
    if (auto devices = scenario.find("devices"); devices != scenario.end()) {
      for (const auto& device : *devices) plug_device(device, simulator, base_dir);
    }
    // The audio inputs: a scripted host, paced in real time, in place of PortAudio.
    if (auto audio = scenario.find("audio"); audio != scenario.end()) {
      auto setup = fakes::read_audio_scenario(*audio);
      if (!setup) return Err(std::move(setup.error()));
      if (auto installed = platform::set_audio_host(std::make_shared<fakes::ScriptedAudioHost>(std::move(*setup)));
          !installed) {
        return installed;
      }
    }
    // Runs even for a scenario without a "serial" key, since it also publishes the serial waits.
    // It comes after the "timings" block and works on the same object.
    if (auto serial = load_serial_scenario(scenario, base_dir, timings); !serial) return serial;
  } catch (const std::exception& e) {
    return Err(e.what());
  }
  return {};
}

// Relative paths inside the scenario resolve against the file's own folder, not the working
// directory. The path is made absolute first because a bare "a.json" has an empty parent.
Status load_scenario_file(const std::string& path, Simulator& simulator, headless::HeadlessTimings& timings) {
  std::ifstream in(path);
  if (!in) return Err("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json_read::parse_strict(text.str());
  if (!parsed) return Err(std::move(parsed.error()));
  return load_scenario(*parsed, simulator, timings, std::filesystem::absolute(path).parent_path());
}

}  // namespace dz::sim
