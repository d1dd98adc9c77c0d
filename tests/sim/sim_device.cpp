/*
 * Plays a device's request side: each command byte maps to a handler whose SimReply carries a
 * payload, an error code or silence. A request enters through answer(), which logs it, copies the
 * handler out and runs it. One mutex guards the handlers, fault scripts, open counts, hooks and
 * request log, and their getters return copies. answer() applies no faults itself; they are drawn
 * separately through take_reply_fault() and count_raw_open().
 */
#include "sim/sim_device.hpp"

namespace dz::sim {

SimReply SimReply::ok(std::vector<uint8_t> payload) {
  SimReply r;
  r.kind = Kind::Payload;
  r.payload = std::move(payload);
  return r;
}

SimReply SimReply::error(uint8_t code) {
  SimReply r;
  r.kind = Kind::DeviceError;
  r.error_code = code;
  return r;
}

SimReply SimReply::silent() {
  SimReply r;
  r.kind = Kind::Silent;
  return r;
}

// Device error code for a request the firmware does not support.
constexpr uint8_t kNotSupported = 4;

SimDevice::SimDevice(DeviceModel model) : model_(std::move(model)) {
  // Command 1 is answered from the start; set_handler(1, ...) replaces this, and after
  // remove_handler(1) it gets kNotSupported like any unknown command.
  handlers_[1] = [](const SimRequest&, SimDevice& device) { return SimReply::ok(device.model().hello_reply()); };
}

std::vector<std::string> SimDevice::paths() const {
  std::vector<std::string> out;
  for (const auto& c : model_.collections) out.push_back(model_.path_of(c.number));
  return out;
}

void SimDevice::set_handler(uint8_t command, CommandHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[command] = std::move(handler);
}

void SimDevice::remove_handler(uint8_t command) {
  std::lock_guard lock(mutex_);
  handlers_.erase(command);
}

std::optional<CommandHandler> SimDevice::handler(uint8_t command) const {
  std::lock_guard lock(mutex_);
  auto it = handlers_.find(command);
  if (it == handlers_.end()) return std::nullopt;
  return it->second;
}

void SimDevice::set_faults(uint8_t collection, FaultScript faults) {
  std::lock_guard lock(mutex_);
  faults_[collection] = std::move(faults);
  // A new script counts raw opens from zero, whatever happened under the previous one.
  raw_opens_[collection] = 0;
}

void SimDevice::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  raw_opens_.clear();
}

FaultScript SimDevice::faults(uint8_t collection) const {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(collection);
  return it == faults_.end() ? FaultScript{} : it->second;
}

// Uses up one firing of the collection's script if it applies to the command. With times at 2, two
// matching calls return true and the third false; a negative count never runs down.
bool SimDevice::take_reply_fault(uint8_t collection, uint8_t command) {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(collection);
  if (it == faults_.end() || !it->second.applies_to(command) || it->second.times == 0) return false;
  if (it->second.times > 0) --it->second.times;
  return true;
}

int SimDevice::count_raw_open(uint8_t collection) {
  std::lock_guard lock(mutex_);
  // Returns the number of opens before this one: 0 for the first, then 1.
  return raw_opens_[collection]++;
}

void SimDevice::set_report_listener(ReportListener listener) {
  std::lock_guard lock(mutex_);
  report_listener_ = std::move(listener);
}

std::optional<SimDevice::ReportListener> SimDevice::report_listener() const {
  std::lock_guard lock(mutex_);
  return report_listener_;
}

void SimDevice::set_link_gate(LinkGate gate) {
  std::lock_guard lock(mutex_);
  link_gate_ = std::move(gate);
}

std::optional<SimDevice::LinkGate> SimDevice::link_gate() const {
  std::lock_guard lock(mutex_);
  return link_gate_;
}

std::vector<SimRequest> SimDevice::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

SimReply SimDevice::answer(const SimRequest& request) {
  std::optional<CommandHandler> h;
  {
    std::lock_guard lock(mutex_);
    // Logged before the lookup, so unsupported commands show up in requests() too.
    requests_.push_back(request);
    auto it = handlers_.find(request.command);
    // A copy, so replacing or removing the handler meanwhile cannot destroy the one about to run.
    if (it != handlers_.end()) h = it->second;
  }
  // The handler runs without the device's lock so it may use the device.
  if (!h) return SimReply::error(kNotSupported);
  return (*h)(request, *this);
}

}  // namespace dz::sim
