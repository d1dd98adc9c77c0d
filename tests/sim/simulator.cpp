/*
 * Simulates HID devices in memory behind the platform's HID library and raw handle interfaces. A
 * write goes from an open handle to SimCore, which parses it as a request frame, asks the device
 * for an answer and puts the resulting frames on a time-ordered pending list. No thread delivers
 * them: opens, writes, pushes and waiting reads move the due frames into the input queues of the
 * handles then open on that collection. Handles, contexts and the Simulator share one SimCore,
 * whose mutex guards that state. Handlers, hooks, listeners and gates run with that mutex
 * released, so they can call back into the simulator.
 */
#include "sim/simulator.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "protocol/frame.hpp"

namespace dz::sim {

using Clock = std::chrono::steady_clock;

// Returns string literals, so the pointer stays valid for the whole program. The switch has no
// default label, which lets a compiler warn when a new CallKind has no name here.
const char* call_kind_name(CallKind kind) {
  switch (kind) {
    case CallKind::CreateContext: return "create_context";
    case CallKind::Enumerate: return "enumerate";
    case CallKind::Open: return "open";
    case CallKind::Write: return "write";
    case CallKind::Read: return "read";
    case CallKind::Close: return "close";
    case CallKind::RawOpen: return "raw_open";
    case CallKind::RawWrite: return "raw_write";
    case CallKind::RawRead: return "raw_read";
    case CallKind::RawCancel: return "raw_cancel";
    case CallKind::SetOutputReport: return "set_output_report";
    case CallKind::RawClose: return "raw_close";
  }
  // Reached only by a value that matches none of the cases above.
  return "?";
}

namespace {

struct QueuedReport {
  std::vector<uint8_t> bytes;
  Clock::time_point ready_at;
  std::shared_ptr<std::atomic<bool>> taken;  // set when a handle reads it (tracked reports)
};

// A report the device has yet to send: it reaches every handle open on its
// collection when it arrives, as a real input report does, not the handles
// that were open when its request was written.
struct PendingReport {
  std::shared_ptr<SimDevice> device;
  uint8_t collection = 0;
  std::vector<uint8_t> frame;
  Clock::time_point ready_at;
  // Null for reply frames, which deliver() queues without a flag; only push() can set it.
  std::shared_ptr<std::atomic<bool>> taken;
};

// Input reports a handle keeps before the oldest is dropped (the HID class
// driver's default number of input buffers).
constexpr size_t kInputBuffers = 32;

// One open handle (library device or raw handle) with its own input queue.
struct HandleState {
  std::shared_ptr<SimDevice> device;
  uint8_t collection = 0;
  CollectionSpec spec;
  std::string path;
  // Oldest report first; read and changed only under SimCore::mutex, like gone.
  std::deque<QueuedReport> queue;
  // Set by unplug() and never cleared. Plugging the same model again makes a new SimDevice, so an
  // old handle stays dead and its user has to open the path again.
  bool gone = false;
};

// Folds only the letters A to Z, without regard to locale: "HID#Vid" equals "hid#vID", while other
// bytes must match exactly. The size test comes first because the three-iterator std::equal would
// otherwise run past the end of a shorter b.
bool iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A request frame as a device firmware would accept it.
std::optional<SimRequest> parse_request(std::span<const uint8_t> report, uint8_t collection, bool raw) {
  // The size is tested before anything else because the lines below index fixed offsets up to byte
  // 63. A longer report is accepted, and what follows the frame is ignored.
  if (report.size() < protocol::kFrameSize) return std::nullopt;
  if (report[0] != protocol::kRequestMagic || report[1] != protocol::kFrameVersion) return std::nullopt;
  // The CRC is stored low byte first and covers bytes 0 to 61: 0x34 in byte 62 and 0x12 in byte 63
  // give 0x1234.
  uint16_t crc = static_cast<uint16_t>(report[62] | (report[63] << 8));
  if (protocol::crc16_ccitt_false(report.first(62)) != crc) return std::nullopt;
  size_t length = static_cast<size_t>(report[6] | (report[7] << 8));
  // The length comes from the sender, so it is bounded before it is used to form the payload range
  // below. A length of 3 takes bytes 8, 9 and 10; a length of 0 gives an empty payload.
  if (length > protocol::kMaxPayload) return std::nullopt;
  SimRequest r;
  r.collection = collection;
  r.command = report[2];
  r.sequence = report[3];
  r.target = report[4];
  r.flags = report[5];
  r.payload.assign(report.begin() + 8, report.begin() + 8 + static_cast<std::ptrdiff_t>(length));
  r.raw = raw;
  return r;
}

protocol::HidFrame reply_frame(uint8_t command, uint8_t sequence, uint8_t target, uint8_t flags,
                               std::vector<uint8_t> payload, uint8_t magic = protocol::kReplyMagic) {
  // An oversized payload is cut here, before encoding, because the result of encode_frame is
  // dereferenced below with no check.
  if (payload.size() > protocol::kMaxPayload) payload.resize(protocol::kMaxPayload);
  protocol::FrameHeader h;
  h.magic = magic;
  h.command = command;
  h.sequence = sequence;
  h.target = target;
  h.flags = flags;
  return *protocol::encode_frame(h, payload);
}

// XOR with a nonzero constant changes the stored low CRC byte whatever its value, so the frame
// cannot match by chance. Applying it twice would restore the CRC.
void break_crc(protocol::HidFrame& f) { f[62] ^= 0x5A; }

// The frames a device sends for one request: stale ones, then the reply.
std::vector<protocol::HidFrame> frames_for(SimDevice& device, const SimRequest& req, const FaultScript& faults,
                                           bool faulted) {
  std::vector<protocol::HidFrame> out;
  if (faulted) {
    const auto& s = faults.stale;
    // Picks a target that differs from the request's: 1 for target 0, and 0 for any other, so
    // target 5 gets stale frames for target 0.
    uint8_t other = req.target == 0 ? 1 : 0;
    for (int i = 0; i < s.other_target; ++i) out.push_back(reply_frame(req.command, req.sequence, other, 1, {}));
    // Adding 128 modulo 256 never gives the same sequence back: 200 becomes 328, which is cut to
    // 72. Flipping the top bit of the command below works the same way, turning 0x01 into 0x81.
    for (int i = 0; i < s.wrong_sequence; ++i)
      out.push_back(reply_frame(req.command, static_cast<uint8_t>(req.sequence + 128), req.target, 1, {}));
    for (int i = 0; i < s.wrong_command; ++i)
      out.push_back(reply_frame(static_cast<uint8_t>(req.command ^ 0x80), req.sequence, req.target, 1, {}));
    for (int i = 0; i < s.not_response; ++i)
      out.push_back(reply_frame(req.command, req.sequence, req.target, 0, req.payload, protocol::kRequestMagic));
    for (int i = 0; i < s.bad_crc; ++i) {
      auto f = reply_frame(req.command, req.sequence, req.target, 1, {});
      break_crc(f);
      out.push_back(f);
    }
    for (int i = 0; i < s.bad_magic; ++i) out.push_back(reply_frame(req.command, req.sequence, req.target, 1, {}, 0x00));
    // Returns before device.answer(), so a silenced request does not run the command's handler at
    // all, unlike the device_error fault below.
    if (faults.silent) return out;
  }

  // The error fault replaces the handler's reply but not the handler's run: the next line calls
  // answer() and drops its result. The two conditions exclude each other, so the handler runs once
  // per request.
  SimReply reply = faulted && faults.device_error ? SimReply::error(*faults.device_error) : device.answer(req);
  if (faulted && faults.device_error) device.answer(req);  // still recorded and seen by the handler
  // A handler's silence drops only the reply; stale frames already in the list are still sent.
  if (reply.kind == SimReply::Kind::Silent) return out;
  // The target is chosen in three steps, the last one winning: the request's target, the one the
  // handler set, then the fault's reply_target.
  uint8_t target = reply.target.value_or(req.target);
  if (faulted && faults.reply_target) target = *faults.reply_target;
  // Flags 0x01 mark a normal reply and 0x03 an error reply, whose payload is the single error code
  // byte.
  protocol::HidFrame f = reply.kind == SimReply::Kind::DeviceError
                             ? reply_frame(req.command, req.sequence, target, 0x03, {reply.error_code})
                             : reply_frame(req.command, req.sequence, target, 0x01, reply.payload);
  if (faulted && faults.bad_crc) break_crc(f);
  // A copies value of 0 or less still sends one frame; a handler that wants no reply has to return
  // the Silent kind.
  for (int i = 0; i < std::max(reply.copies, 1); ++i) out.push_back(f);
  return out;
}

}  // namespace

// The state shared by the simulator and its handles. The mutex is not recursive: methods ending in
// _locked expect the caller to hold it, while the others that need it, record() included, take it
// themselves and must be called without it.
class SimCore : public std::enable_shared_from_this<SimCore> {
 public:
  mutable std::mutex mutex;
  // Notified after reports are queued and after an unplug; take() and hang() wait on it.
  std::condition_variable changed;
  std::vector<std::shared_ptr<SimDevice>> devices;
  // Weak, so the list does not keep a handle alive: the device or raw handle object given to the
  // caller owns the state.
  std::vector<std::weak_ptr<HandleState>> handles;
  std::deque<PendingReport> pending;  // in the order they arrive
  std::vector<std::function<void(SimDevice&)>> hooks;
  int context_failures = 0;
  std::string context_failure_text;
  std::optional<std::string> enumerate_error;
  std::chrono::milliseconds enumerate_delay{0};
  std::function<void()> enumerate_observer;
  std::string library_name = "hidapi";
  std::vector<CallRecord> calls;
  uint64_t resets = 0;

  // Off: calls are not recorded (benchmarks, where keeping the record would
  // add its own cost to every call).
  std::atomic<bool> recording{true};

  // The flag is tested before locking, so with recording off a call does not contend for the mutex
  // here. Records are appended when a call finishes, so overlapping calls stand in order of
  // completion, not of start.
  void record(CallRecord r) {
    if (!recording) return;
    std::lock_guard lock(mutex);
    calls.push_back(std::move(r));
  }

  // The device and collection behind a path (compared without regard to case,
  // as Windows does).
  std::shared_ptr<HandleState> find_locked(const std::string& path) {
    // The first match wins, in plug order. The new HandleState is not yet in handles, so it gets
    // no input until open_handle() adds it.
    for (const auto& d : devices) {
      for (const auto& c : d->model().collections) {
        if (iequal(d->path(c.number), path)) {
          auto h = std::make_shared<HandleState>();
          h->device = d;
          h->collection = c.number;
          h->spec = c;
          h->path = d->path(c.number);
          return h;
        }
      }
    }
    return nullptr;
  }

  std::shared_ptr<HandleState> open_handle(const std::string& path) {
    std::lock_guard lock(mutex);
    // Has to run before the new handle is listed. If a reply was due at 10 ms and nobody has
    // called in since, an open at 15 ms would otherwise receive it as new input.
    arrive_locked(Clock::now());  // what arrived before the open is not seen by it
    auto h = find_locked(path);
    // An unknown path gives a null handle and adds nothing to the list; the callers turn null into
    // their own "not found" error.
    if (h) handles.push_back(h);
    return h;
  }

  void close_handle(const std::shared_ptr<HandleState>& h) {
    std::lock_guard lock(mutex);
    // Also sweeps out entries whose owner is already gone. Closing a handle twice finds nothing
    // the second time and does no harm.
    std::erase_if(handles, [&](const auto& w) {
      auto s = w.lock();
      return !s || s == h;
    });
  }

  // A report written to a collection: the device answers into the queue of
  // every handle open on that collection.
  void deliver(const std::shared_ptr<HandleState>& from, std::span<const uint8_t> report, bool raw) {
    auto request = parse_request(report, from->collection, raw);
    if (!request) {
      // Anything parse_request() rejects lands here, including a frame with a wrong CRC, and gets
      // no reply. The listener is held as a copy, so replacing it on the device meanwhile does not
      // affect this call.
      if (auto listener = from->device->report_listener()) (*listener)(from->collection, report);
      return;
    }
    // A well-formed request on a collection that does not speak the protocol is dropped without a
    // reply, and the report listener is not told of it.
    if (!from->spec.speaks_protocol) return;
    // The script is copied first, then take_reply_fault() decides whether it fires and may use up
    // one of its times. That makes the decision once per request, so all frames of one answer
    // agree on it.
    FaultScript faults = from->device->faults(from->collection);
    const bool faulted = from->device->take_reply_fault(from->collection, request->command);
    // Runs the device's handler with the mutex released. A report the handler pushes arrives at
    // once and is therefore read before the reply to the request.
    auto frames = frames_for(*from->device, *request, faults, faulted);
    if (frames.empty()) return;
    auto now = Clock::now();
    // The delay counts from after the handler has finished and applies only when the fault fired;
    // otherwise ready equals now and the frames arrive in the arrive_locked() call below.
    auto ready = now + std::chrono::milliseconds(faulted ? faults.reply_delay_ms : 0);
    {
      std::lock_guard lock(mutex);
      for (const auto& f : frames) {
        PendingReport p{from->device, from->collection, std::vector<uint8_t>(f.begin(), f.end()), ready};
        // Kept in arrival order: a quick reply can overtake a delayed one.
        auto at = std::upper_bound(pending.begin(), pending.end(), ready,
                                   [](Clock::time_point t, const PendingReport& q) { return t < q.ready_at; });
        // upper_bound inserts after entries with the same time, which keeps the stale frames ahead
        // of the reply. With frames pending at 20 and 100 ms, a new one for 20 ms goes between
        // them.
        pending.insert(at, std::move(p));
      }
      arrive_locked(now);
    }
    // Needed for delayed frames too: a reader already waiting has to wake up and shorten its wait
    // to the new arrival time.
    changed.notify_all();
  }

  // Hands every report that has arrived by `now` to the handles open on its
  // collection at this moment.
  void arrive_locked(Clock::time_point now) {
    // The list is sorted by arrival time, so the loop can stop at the first report that is not
    // due. A due report is removed even if no handle is open on its collection, and is then lost.
    while (!pending.empty() && pending.front().ready_at <= now) {
      PendingReport p = std::move(pending.front());
      pending.pop_front();
      for (const auto& w : handles) {
        auto h = w.lock();
        if (!h || h->gone || h->device != p.device || h->collection != p.collection) continue;
        // Each handle gets its own copy, filled with zeros up to the collection's input report
        // length. A frame longer than that length is kept whole. The copies share one taken flag,
        // so the first handle to read the report sets it.
        QueuedReport q{std::vector<uint8_t>(std::max(h->spec.input_report_length, p.frame.size()), 0), p.ready_at,
                       p.taken};
        std::copy(p.frame.begin(), p.frame.end(), q.bytes.begin());
        h->queue.push_back(std::move(q));
        // Like the HID class driver's ring of input buffers: when it is
        // full, the oldest report is dropped.
        if (h->queue.size() > kInputBuffers) h->queue.pop_front();
      }
    }
  }

  // An input report the device sends on its own (not the reply to a frame):
  // it arrives now, after everything that arrived before it.
  void push(const std::shared_ptr<SimDevice>& device, uint8_t collection, const std::vector<uint8_t>& report,
            std::shared_ptr<std::atomic<bool>> taken = nullptr) {
    {
      std::lock_guard lock(mutex);
      const auto now = Clock::now();
      arrive_locked(now);
      auto at = std::upper_bound(pending.begin(), pending.end(), now,
                                 [](Clock::time_point t, const PendingReport& q) { return t < q.ready_at; });
      // Goes behind entries due at this same instant and ahead of delayed replies. It is due
      // already, so the arrive_locked() call below hands it out before the lock is released.
      pending.insert(at, PendingReport{device, collection, report, now, std::move(taken)});
      arrive_locked(now);
    }
    changed.notify_all();
  }

  // Waits for the next readable report of a handle. None on time-out; sets
  // `gone` when the device was unplugged meanwhile.
  std::optional<std::vector<uint8_t>> take(const std::shared_ptr<HandleState>& h, int timeout_ms, bool& gone) {
    // A negative time-out, which means "wait forever" in hidapi, is limited to 60 seconds so that
    // a missing reply cannot block a test run for good.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 60000 : timeout_ms);
    std::unique_lock lock(mutex);
    for (;;) {
      // Tested again after every wake-up and before the queue, so an unplug ends a wait at once.
      if (h->gone) {
        gone = true;
        return std::nullopt;
      }
      auto now = Clock::now();
      arrive_locked(now);
      // The queue is looked at before the deadline, so a time-out of 0 still returns a report that
      // is already there.
      if (!h->queue.empty()) {
        auto bytes = std::move(h->queue.front().bytes);
        if (h->queue.front().taken) *h->queue.front().taken = true;
        h->queue.pop_front();
        return bytes;
      }
      if (now >= deadline) return std::nullopt;
      auto until = deadline;
      // Sleeps only until the next pending arrival, since no thread would wake the reader for it.
      // With 100 ms left and a reply due in 30 ms it wakes after 30 ms and the loop collects the
      // reply. If that report is for another collection, the loop simply waits again.
      if (!pending.empty()) until = std::min(until, pending.front().ready_at);
      changed.wait_until(lock, until);
    }
  }

  bool is_gone(const std::shared_ptr<HandleState>& h) {
    std::lock_guard lock(mutex);
    return h->gone;
  }

  // Waits until the deadline passes (or the device goes away).
  void hang(const std::shared_ptr<HandleState>& h, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    std::unique_lock lock(mutex);
    // The predicate keeps the wait going when the wake-up was for unrelated input; only an unplug
    // ends it early. A negative time-out counts as 0.
    changed.wait_until(lock, deadline, [&] { return h->gone; });
  }
};

namespace {

constexpr const char* kNotConnected = "The device is not connected.";

// Copies what a read returns into the caller's buffer (and the record): the
// report, cut to the buffer and to a short-read fault.
size_t copy_report(const SimCore& core, const std::vector<uint8_t>& report, std::span<uint8_t> buffer, const FaultScript& f,
                   CallRecord& r) {
  // The smallest of the three limits wins: a 65-byte report read into a 64-byte buffer with
  // short_read 10 gives 10 bytes, and 64 without the fault. The report has left the queue by now,
  // so the rest is not returned by the next read.
  size_t n = std::min({buffer.size(), report.size(), f.short_read.value_or(report.size())});
  std::copy_n(report.begin(), n, buffer.begin());
  if (core.recording) r.data.assign(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

// Starts the record of a call; finish() stamps its end and stores it. With recording off only the
// kind is filled in, which saves the clock and thread name lookups.
CallRecord begin(const SimCore& core, CallKind kind, std::string path, size_t length = 0, int timeout = 0) {
  CallRecord r;
  r.kind = kind;
  if (!core.recording) return r;
  r.at = Clock::now();
  r.path = std::move(path);
  r.buffer_length = length;
  r.timeout_ms = timeout;
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) r.thread_name = name;
  return r;
}

// Takes the record by value because it is moved into the list. It locks the core's mutex through
// record(), so the caller must not hold it.
void finish(SimCore& core, CallRecord r, std::optional<std::string> error = std::nullopt) {
  r.end = Clock::now();
  if (error) {
    r.ok = false;
    r.error = *error;
  }
  core.record(std::move(r));
}

// A device opened through the simulated HID library. It behaves like hidapi
// on Windows: a write shorter than the output report is padded, a read copies
// the first bytes of the input report into the caller's buffer.
class SimHidDevice final : public platform::HidDevice {
 public:
  SimHidDevice(std::shared_ptr<SimCore> core, std::shared_ptr<HandleState> h) : core_(std::move(core)), h_(std::move(h)) {}
  ~SimHidDevice() override {
    // The handle leaves the list before the Close record is written, so once a test sees that
    // record the handle no longer counts as open.
    core_->close_handle(h_);
    finish(*core_, begin(*core_, CallKind::Close, h_->path));
  }

  Status write(std::span<const uint8_t> report) override {
    auto r = begin(*core_, CallKind::Write, h_->path, report.size());
    if (core_->recording) r.data.assign(report.begin(), report.end());
    // The faults are looked up at each call, not at open, so a script set later also affects
    // handles that are already open.
    FaultScript f = h_->device->faults(h_->collection);
    std::optional<std::string> error;
    // The order sets which error is reported when several apply: unplugged first, then the
    // scripted error, then the length check. None of the three reaches the device.
    if (core_->is_gone(h_)) error = kNotConnected;
    else if (f.write_error) error = *f.write_error;
    else if (report.size() > h_->spec.output_report_length) error = "WriteFile: (0x00000057) The parameter is incorrect.";
    if (error) {
      finish(*core_, std::move(r), error);
      return Err(*error);
    }
    // The device always sees a full output report: a 10-byte write to a 64-byte report arrives
    // with 54 zero bytes behind it. The length check above keeps the copy within the buffer.
    std::vector<uint8_t> padded(h_->spec.output_report_length, 0);
    std::copy(report.begin(), report.end(), padded.begin());
    core_->deliver(h_, padded, false);
    finish(*core_, std::move(r));
    return {};
  }

  Result<size_t> read(std::span<uint8_t> buffer, int timeout_ms) override {
    auto r = begin(*core_, CallKind::Read, h_->path, buffer.size(), timeout_ms);
    FaultScript f = h_->device->faults(h_->collection);
    // A scripted read error is returned at once, without waiting and without taking a report from
    // the queue.
    if (f.read_error) {
      finish(*core_, std::move(r), f.read_error);
      return Err(*f.read_error);
    }
    bool gone = false;
    auto got = core_->take(h_, timeout_ms, gone);
    if (gone) {
      finish(*core_, std::move(r), kNotConnected);
      return Err(kNotConnected);
    }
    if (!got) {
      finish(*core_, std::move(r));
      // A time-out is not an error here: the caller gets 0 bytes and the record is finished
      // without an error.
      return size_t{0};
    }
    size_t n = copy_report(*core_, *got, buffer, f, r);
    finish(*core_, std::move(r));
    return n;
  }

 private:
  std::shared_ptr<SimCore> core_;
  std::shared_ptr<HandleState> h_;
};

class SimHidContext final : public platform::HidContext {
 public:
  explicit SimHidContext(std::shared_ptr<SimCore> core) : core_(std::move(core)) {}

  Result<std::vector<platform::HidInterfaceInfo>> enumerate() override {
    auto r = begin(*core_, CallKind::Enumerate, {});
    std::chrono::milliseconds delay;
    std::optional<std::string> error;
    std::vector<std::shared_ptr<SimDevice>> devices;
    std::function<void()> observer;
    {
      // Takes a snapshot under the lock and then lets go of it, so the observer can plug or unplug
      // and the delay blocks nobody else. What changes in between does not show in this listing.
      std::lock_guard lock(core_->mutex);
      delay = core_->enumerate_delay;
      error = core_->enumerate_error;
      devices = core_->devices;
      observer = core_->enumerate_observer;
    }
    if (observer) observer();
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (error) {
      finish(*core_, std::move(r), error);
      return Err(*error);
    }
    std::vector<platform::HidInterfaceInfo> out;
    for (const auto& d : devices) {
      const auto& m = d->model();
      // One entry per collection, so a device with three collections is listed three times with
      // the same ids and serial but different paths.
      for (const auto& c : m.collections) {
        platform::HidInterfaceInfo info;
        info.path = m.path_of(c.number);
        info.vendor_id = m.vid;
        info.product_id = m.pid;
        info.usage_page = c.usage_page;
        info.usage = c.usage;
        info.interface_number = m.interface_number;
        info.product = m.product;
        info.manufacturer = m.manufacturer;
        info.serial = m.serial;
        out.push_back(std::move(info));
      }
    }
    finish(*core_, std::move(r));
    return out;
  }

  Result<std::unique_ptr<platform::HidDevice>> open_path(const std::string& path) override {
    auto r = begin(*core_, CallKind::Open, path);
    auto h = core_->open_handle(path);
    std::optional<std::string> error;
    if (!h) {
      error = "hid_open_path: failed to open device: The system cannot find the file specified.";
    } else if (auto f = h->device->faults(h->collection); f.open_error) {
      // The faults belong to a collection, so the path has to be resolved and the handle listed
      // before an open error can be found. The handle is taken back out before failing.
      core_->close_handle(h);
      error = *f.open_error;
    }
    if (error) {
      finish(*core_, std::move(r), error);
      return Err(*error);
    }
    finish(*core_, std::move(r));
    return std::unique_ptr<platform::HidDevice>(std::make_unique<SimHidDevice>(core_, h));
  }

 private:
  std::shared_ptr<SimCore> core_;
};

class SimHidLibrary final : public platform::HidLibrary {
 public:
  explicit SimHidLibrary(std::shared_ptr<SimCore> core) : core_(std::move(core)) {}
  std::string name() const override {
    std::lock_guard lock(core_->mutex);
    return core_->library_name;
  }
  Result<std::unique_ptr<platform::HidContext>> create_context() override {
    auto r = begin(*core_, CallKind::CreateContext, {});
    std::optional<std::string> error;
    {
      std::lock_guard lock(core_->mutex);
      // Counts down by one per failed attempt: with a count of 2 the first two calls fail and the
      // third succeeds.
      if (core_->context_failures > 0) {
        --core_->context_failures;
        error = core_->context_failure_text;
      }
    }
    if (error) {
      finish(*core_, std::move(r), error);
      return Err(*error);
    }
    finish(*core_, std::move(r));
    return std::unique_ptr<platform::HidContext>(std::make_unique<SimHidContext>(core_));
  }

 private:
  std::shared_ptr<SimCore> core_;
};

using platform::RawIoError;

std::string code_text(int code) { return std::to_string(code); }

// A raw handle with Windows semantics: writes and output reports must be
// exactly the output report long, reads need a buffer of the input report.
class SimRawHandle final : public platform::RawHidHandle {
 public:
  SimRawHandle(std::shared_ptr<SimCore> core, std::shared_ptr<HandleState> h) : core_(std::move(core)), h_(std::move(h)) {}
  ~SimRawHandle() override {
    core_->close_handle(h_);
    finish(*core_, begin(*core_, CallKind::RawClose, h_->path));
  }

  std::expected<size_t, RawIoError> write(std::span<const uint8_t> report, int timeout_ms) override {
    auto r = begin(*core_, CallKind::RawWrite, h_->path, report.size(), timeout_ms);
    if (core_->recording) r.data.assign(report.begin(), report.end());
    FaultScript f = h_->device->faults(h_->collection);
    // Moves the record out, so it can run only once per call; each use returns straight away.
    auto fail = [&](RawIoError::Stage stage, int code) -> std::expected<size_t, RawIoError> {
      finish(*core_, std::move(r), code_text(code));
      return std::unexpected(RawIoError{stage, code});
    };
    // Checked in the order of the stages: problems that stop the write from starting come first,
    // then a hang, then a failed completion, then the link gate. Only a write that passes them all
    // reaches the device.
    if (core_->is_gone(h_)) return fail(RawIoError::Stage::Start, kErrorDeviceNotConnected);
    if (f.raw_write_error) return fail(RawIoError::Stage::Start, *f.raw_write_error);
    if (report.size() != h_->spec.output_report_length) return fail(RawIoError::Stage::Start, kErrorInvalidParameter);
    if (f.raw_write_hangs) {
      // Blocks for the caller's time-out, or until the device is unplugged; both end as a
      // time-out. The cancel is recorded before the write itself, whose record is added when it
      // ends.
      core_->hang(h_, timeout_ms);
      finish(*core_, begin(*core_, CallKind::RawCancel, h_->path));
      r.end = Clock::now();
      r.ok = false;
      r.error = "timed out";
      core_->record(std::move(r));
      return std::unexpected(RawIoError{RawIoError::Stage::TimedOut, 0});
    }
    if (f.raw_write_complete_error) return fail(RawIoError::Stage::Complete, *f.raw_write_complete_error);
    // The gate may block for up to the time-out, so it is called with no simulator lock held. When
    // it returns false the report is not delivered and the write ends like a hanging one.
    if (auto gate = h_->device->link_gate(); gate && !(*gate)(h_->collection, report, timeout_ms)) {
      finish(*core_, begin(*core_, CallKind::RawCancel, h_->path));
      r.end = Clock::now();
      r.ok = false;
      r.error = "timed out";
      core_->record(std::move(r));
      return std::unexpected(RawIoError{RawIoError::Stage::TimedOut, 0});
    }
    core_->deliver(h_, report, true);
    finish(*core_, std::move(r));
    return report.size();
  }

  std::expected<size_t, RawIoError> read(std::span<uint8_t> buffer, int timeout_ms) override {
    auto r = begin(*core_, CallKind::RawRead, h_->path, buffer.size(), timeout_ms);
    FaultScript f = h_->device->faults(h_->collection);
    auto fail = [&](RawIoError::Stage stage, int code) -> std::expected<size_t, RawIoError> {
      finish(*core_, std::move(r), code_text(code));
      return std::unexpected(RawIoError{stage, code});
    };
    if (f.raw_read_error) return fail(RawIoError::Stage::Start, *f.raw_read_error);
    // Tested before take(), so a buffer that is too small fails without using up a queued report.
    if (buffer.size() < h_->spec.input_report_length) return fail(RawIoError::Stage::Start, kErrorInvalidUserBuffer);
    bool gone = false;
    auto got = core_->take(h_, timeout_ms, gone);
    if (gone) return fail(RawIoError::Stage::Start, kErrorDeviceNotConnected);
    if (!got) {
      // A timed-out read leaves two records, the cancel and then the read, and returns 0 bytes
      // instead of an error.
      finish(*core_, begin(*core_, CallKind::RawCancel, h_->path));
      finish(*core_, std::move(r));
      return size_t{0};
    }
    size_t n = copy_report(*core_, *got, buffer, f, r);
    finish(*core_, std::move(r));
    return n;
  }

  std::expected<void, int> set_output_report(std::span<const uint8_t> report) override {
    auto r = begin(*core_, CallKind::SetOutputReport, h_->path, report.size());
    if (core_->recording) r.data.assign(report.begin(), report.end());
    FaultScript f = h_->device->faults(h_->collection);
    // 0 stands for "no failure" throughout this method, so only a nonzero code makes the call
    // fail.
    int code = 0;
    if (core_->is_gone(h_)) code = kErrorDeviceNotConnected;
    else if (f.output_report_error) code = *f.output_report_error;
    else if (report.size() != h_->spec.output_report_length) code = kErrorInvalidParameter;
    if (code != 0) {
      finish(*core_, std::move(r), code_text(code));
      return std::unexpected(code);
    }
    // Delivered as raw, like a raw write, but neither the raw write faults nor the link gate apply
    // to this way of sending.
    core_->deliver(h_, report, true);
    finish(*core_, std::move(r));
    return {};
  }

 private:
  std::shared_ptr<SimCore> core_;
  std::shared_ptr<HandleState> h_;
};

class SimRawHid final : public platform::RawHid {
 public:
  explicit SimRawHid(std::shared_ptr<SimCore> core) : core_(std::move(core)) {}
  std::expected<std::unique_ptr<platform::RawHidHandle>, int> open(const std::string& path) override {
    auto r = begin(*core_, CallKind::RawOpen, path);
    auto h = core_->open_handle(path);
    int code = 0;
    if (!h) {
      code = kErrorFileNotFound;
    } else {
      FaultScript f = h->device->faults(h->collection);
      // Counted for each open that finds its path, failing ones included. With
      // raw_opens_before_error at 2, the opens that see 0 and 1 succeed, and those that see 2 or
      // more fail.
      int before = h->device->count_raw_open(h->collection);
      if (f.raw_open_error && before >= f.raw_opens_before_error) {
        core_->close_handle(h);
        code = *f.raw_open_error;
      }
    }
    if (code != 0) {
      finish(*core_, std::move(r), code_text(code));
      return std::unexpected(code);
    }
    finish(*core_, std::move(r));
    return std::unique_ptr<platform::RawHidHandle>(std::make_unique<SimRawHandle>(core_, h));
  }

 private:
  std::shared_ptr<SimCore> core_;
};

}  // namespace

Simulator::Simulator() : core_(std::make_shared<SimCore>()) {}
Simulator::~Simulator() = default;

// Each call makes a new object, but they share one core and so see the same devices, faults and
// call record. The core lives as long as any of them does, even after the Simulator is gone.
std::shared_ptr<platform::HidLibrary> Simulator::hid_library() { return std::make_shared<SimHidLibrary>(core_); }
std::shared_ptr<platform::RawHid> Simulator::raw_hid() { return std::make_shared<SimRawHid>(core_); }
platform::HidBackend Simulator::backend() { return platform::HidBackend{hid_library(), raw_hid()}; }

std::shared_ptr<SimDevice> Simulator::plug(DeviceModel model) {
  auto device = std::make_shared<SimDevice>(std::move(model));
  std::vector<std::function<void(SimDevice&)>> hooks;
  {
    std::lock_guard lock(core_->mutex);
    hooks = core_->hooks;
  }
  // Hooks run before the device is listed, so the handlers they register are in place by the time
  // its path can be opened. They run on a copy of the list without the lock, so a hook may call
  // the simulator. A hook added later does not reach devices already plugged.
  for (const auto& hook : hooks) hook(*device);
  {
    std::lock_guard lock(core_->mutex);
    core_->devices.push_back(device);
  }
  return device;
}

void Simulator::unplug(const std::shared_ptr<SimDevice>& device) {
  {
    std::lock_guard lock(core_->mutex);
    std::erase(core_->devices, device);
    // Replies still on their way are dropped, and the loop below discards what was queued but not
    // yet read, so no data can be read after an unplug.
    std::erase_if(core_->pending, [&](const PendingReport& p) { return p.device == device; });
    for (const auto& w : core_->handles) {
      if (auto h = w.lock(); h && h->device == device) {
        h->gone = true;
        h->queue.clear();
      }
    }
  }
  // Wakes blocked reads and hanging writes so that they notice gone now and not at their time-out.
  core_->changed.notify_all();
}

std::vector<std::shared_ptr<SimDevice>> Simulator::devices() const {
  std::lock_guard lock(core_->mutex);
  return core_->devices;
}

void Simulator::push_input(const std::shared_ptr<SimDevice>& device, uint8_t collection, std::vector<uint8_t> report) {
  core_->push(device, collection, report);
}

std::shared_ptr<std::atomic<bool>> Simulator::push_input_tracked(const std::shared_ptr<SimDevice>& device,
                                                                 uint8_t collection, std::vector<uint8_t> report) {
  // Stays false while the report waits, and for good if no handle is open on the collection or the
  // report is dropped from a full queue. It says that a read took the report, not that the caller
  // has processed it.
  auto taken = std::make_shared<std::atomic<bool>>(false);
  core_->push(device, collection, report, taken);
  return taken;
}

uint64_t Simulator::reset_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->resets;
}

void Simulator::add_plug_hook(std::function<void(SimDevice&)> hook) {
  std::lock_guard lock(core_->mutex);
  core_->hooks.push_back(std::move(hook));
}

void Simulator::reset() {
  // devices() returns a copy, so unplug() can change the list during the loop. Both lock the mutex
  // themselves, which is why the lock below is taken only afterwards. Handles still open become
  // gone and stay counted until their owners close them.
  for (const auto& d : devices()) unplug(d);
  std::lock_guard lock(core_->mutex);
  core_->hooks.clear();
  // Lets code that keeps state across tests notice a reset by comparing counts; the number only
  // grows.
  ++core_->resets;
  core_->context_failures = 0;
  core_->enumerate_error.reset();
  core_->enumerate_delay = std::chrono::milliseconds(0);
  core_->library_name = "hidapi";
  core_->calls.clear();
  core_->recording = true;
}

void Simulator::fail_context_creations(int count, std::string text) {
  std::lock_guard lock(core_->mutex);
  core_->context_failures = count;
  core_->context_failure_text = std::move(text);
}

void Simulator::set_enumerate_error(std::optional<std::string> text) {
  std::lock_guard lock(core_->mutex);
  core_->enumerate_error = std::move(text);
}

void Simulator::set_enumerate_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(core_->mutex);
  core_->enumerate_delay = delay;
}

void Simulator::set_enumerate_observer(std::function<void()> observer) {
  std::lock_guard lock(core_->mutex);
  core_->enumerate_observer = std::move(observer);
}

void Simulator::set_library_name(std::string name) {
  std::lock_guard lock(core_->mutex);
  core_->library_name = std::move(name);
}

std::vector<CallRecord> Simulator::calls() const {
  std::lock_guard lock(core_->mutex);
  return core_->calls;
}

std::vector<CallRecord> Simulator::calls_of(CallKind kind) const {
  std::vector<CallRecord> out;
  // calls() returns a copy that lives for the whole loop, so moving records out of it leaves the
  // stored ones untouched.
  for (auto& c : calls()) {
    if (c.kind == kind) out.push_back(std::move(c));
  }
  return out;
}

void Simulator::set_call_record(bool on) { core_->recording = on; }

void Simulator::clear_calls() {
  std::lock_guard lock(core_->mutex);
  core_->calls.clear();
}

int Simulator::open_handles() const {
  std::lock_guard lock(core_->mutex);
  int n = 0;
  // Includes handles whose device was unplugged, since only closing takes a handle off the list.
  for (const auto& w : core_->handles) n += w.expired() ? 0 : 1;
  return n;
}

std::shared_ptr<Simulator> install_process_simulator() {
  // A static local is initialised once, even with several threads calling, so the backend is
  // installed by the first call and later calls return the same simulator.
  static std::shared_ptr<Simulator> sim = [] {
    auto s = std::make_shared<Simulator>();
    // A refused installation is only printed: the simulator is still returned, and the platform
    // does not use it as its backend.
    if (auto installed = platform::set_hid_backend(s->backend()); !installed) {
      std::fprintf(stderr, "device simulator not installed: %s\n", installed.error().c_str());
    }
    return s;
  }();
  return sim;
}

}  // namespace dz::sim
