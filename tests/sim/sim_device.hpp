#pragma once
// One simulated physical device: its model, a per-command handler table
// (HELLO built in) and a fault script per collection. Other files add the
// device side of further commands by registering handlers; per-device state
// of their own hangs off extension<T>().
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <typeindex>
#include <vector>

#include "sim/device_model.hpp"

namespace dz::sim {

// A request frame as the device received it.
struct SimRequest {
  uint8_t collection = 0;
  uint8_t command = 0;
  uint8_t sequence = 0;
  uint8_t target = 0;
  uint8_t flags = 0;
  std::vector<uint8_t> payload;
  bool raw = false;  // came through a raw handle (write or output report)
};

// What a handler answers.
struct SimReply {
  enum class Kind { Payload, DeviceError, Silent };
  Kind kind = Kind::Payload;
  std::vector<uint8_t> payload;
  uint8_t error_code = 0;
  std::optional<uint8_t> target;  // reply's target byte; the request's when unset
  int copies = 1;                 // how many times the reply frame is sent

  static SimReply ok(std::vector<uint8_t> payload = {});
  static SimReply error(uint8_t code);
  static SimReply silent();
  SimReply&& for_target(uint8_t t) && {
    target = t;
    return std::move(*this);
  }
};

class SimDevice;
using CommandHandler = std::function<SimReply(const SimRequest&, SimDevice&)>;

// Stale frames queued ahead of the reply, in the order of the fields.
struct StaleFrames {
  int other_target = 0;    // right command and sequence, another target
  int wrong_sequence = 0;  // right command, another sequence
  int wrong_command = 0;   // another command, right sequence
  int not_response = 0;    // response bit clear (an echo of the request)
  int bad_crc = 0;         // matching frame with a broken CRC
  int bad_magic = 0;       // magic neither 0xA5 nor 0x55
  int total() const {
    return other_target + wrong_sequence + wrong_command + not_response + bad_crc + bad_magic;
  }
};

// Faults of one collection. Reply faults apply to the commands listed (all
// when empty), to the first `times` such requests when it is not -1; the
// others apply to every call on the collection.
struct FaultScript {
  std::set<uint8_t> commands;
  int times = -1;                      // reply faults left to fire; -1: every time
  int reply_delay_ms = 0;              // the reply becomes readable this much later
  bool silent = false;                 // no reply (stale frames are still sent)
  std::optional<uint8_t> device_error; // answer with this error code instead
  std::optional<uint8_t> reply_target; // answer for this target instead
  StaleFrames stale;
  bool bad_crc = false;                // the reply itself carries a wrong CRC
  std::optional<size_t> short_read;    // reads return at most this many bytes

  std::optional<std::string> open_error;   // HID library open fails with this text
  std::optional<std::string> write_error;  // HID library write fails with this text
  std::optional<std::string> read_error;   // HID library read fails with this text

  std::optional<int> raw_open_error;       // raw open fails with this number...
  int raw_opens_before_error = 0;          // ...after this many raw opens succeeded
  std::optional<int> raw_write_error;      // raw write cannot start (number)
  std::optional<int> raw_write_complete_error;  // raw write completes with failure
  bool raw_write_hangs = false;            // raw write never completes; it is cancelled at its time-out
  std::optional<int> raw_read_error;       // raw read cannot start (number)
  std::optional<int> output_report_error;  // output report fails (number); succeeds when unset

  bool applies_to(uint8_t command) const { return commands.empty() || commands.count(command) != 0; }
};

class Simulator;

class SimDevice : public std::enable_shared_from_this<SimDevice> {
 public:
  explicit SimDevice(DeviceModel model);

  const DeviceModel& model() const { return model_; }
  std::string path(uint8_t collection) const { return model_.path_of(collection); }
  std::vector<std::string> paths() const;

  // Handler table: command code to handler. HELLO (1) is built in and may be
  // replaced. A command without a handler is answered with device error 4.
  void set_handler(uint8_t command, CommandHandler handler);
  void remove_handler(uint8_t command);
  std::optional<CommandHandler> handler(uint8_t command) const;

  void set_faults(uint8_t collection, FaultScript faults);
  void clear_faults();
  FaultScript faults(uint8_t collection) const;

  // Per-device state of other simulator parts, made on first use.
  template <class T>
  std::shared_ptr<T> extension() {
    std::lock_guard lock(mutex_);
    auto& slot = extensions_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return std::static_pointer_cast<T>(slot);
  }

  // Requests the device has received, in order.
  std::vector<SimRequest> requests() const;

  // Runs the handler of a request (used by the simulator's I/O).
  SimReply answer(const SimRequest& request);

  // Counts a raw open of a collection; returns how many came before it since
  // the collection's faults were last set.
  int count_raw_open(uint8_t collection);

  // Whether the collection's reply faults fire for a request of this
  // command; a fault with a count left uses one up.
  bool take_reply_fault(uint8_t collection, uint8_t command);

  // Reports written to a collection that are no request frame (the vendor
  // reports of other protocols): the listener sees each one after the write
  // has been taken. It runs without the simulator's locks held.
  using ReportListener = std::function<void(uint8_t collection, std::span<const uint8_t> report)>;
  void set_report_listener(ReportListener listener);
  std::optional<ReportListener> report_listener() const;

  // The link of a collection's output reports: a raw write is taken only once
  // the gate returns true; false means the report never went out within the
  // write's time-out (the write is then cancelled). No gate: writes go out at once.
  using LinkGate = std::function<bool(uint8_t collection, std::span<const uint8_t> report, int timeout_ms)>;
  void set_link_gate(LinkGate gate);
  std::optional<LinkGate> link_gate() const;

 private:
  DeviceModel model_;
  mutable std::mutex mutex_;
  std::map<uint8_t, CommandHandler> handlers_;
  std::map<uint8_t, FaultScript> faults_;
  std::map<std::type_index, std::shared_ptr<void>> extensions_;
  std::vector<SimRequest> requests_;
  std::map<uint8_t, int> raw_opens_;
  std::optional<ReportListener> report_listener_;
  std::optional<LinkGate> link_gate_;
};

}  // namespace dz::sim
