#pragma once
// Shared access to hidraw nodes for the handles of their collections.
//
// A hidraw node delivers every input report of every collection of its USB
// interface to each open file. A handle of one collection must instead see
// only its own reports, in a bounded queue of its own, as a Windows handle of
// one collection does. So each node is opened once while any handle is
// attached, one reader thread takes its reports and queues each report to the
// handles whose route accepts it (dropping a handle's oldest report when its
// queue is full), and writes of every handle go to the node unchanged.
//
// Writes are bounded for the caller: each handle has a writer thread that
// performs the (possibly blocking) write, and the caller waits for it at most
// its time-out. The kernel cannot take back a write it holds (it gives up by
// itself after the USB stack's own time-out), so a write still stuck when the
// caller's time-out passes stays with the writer, and the handle's next write
// waits for it within its own time-out: a node takes one report after the
// other, as the device does. A write that cannot start in its time-out is not
// sent at all. The output-report request is a request of its own: each handle
// sends it from a second thread, bounded the same way, so that it never waits
// behind a stuck write of its handle. When a handle is released, a write that
// the node has not taken yet is given up; one the kernel holds ends by itself,
// and the node stays open until it has.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/hid/hidraw_sysfs_linux.hpp"

namespace dz::platform {

struct HidrawTimings {
  int library_write_timeout_ms = 1000;  // the HID library's own write bound (64-byte path), and the output report's
  int writer_wait_slice_ms = 100;       // a writer waiting for room rechecks whether its handle closed
  size_t input_queue_reports = 32;      // reports kept per handle, as a Windows handle's default buffer
};

// Opens a node for reading and writing: a file descriptor or an errno value.
using NodeOpener = std::function<std::expected<int, int>(const std::string& node)>;

// The real opener: only hidraw character devices, checked before and after
// the open; opened non-blocking and close-on-exec.
std::expected<int, int> open_hidraw_node(const std::string& node);

// Sends one output report (report ID first) on an open node: nothing or an
// errno value. It may block in the kernel until the device takes the report.
using OutputReportCall = std::function<std::expected<void, int>(int fd, std::span<const uint8_t> report)>;

// The real one: the hidraw output-report request HIDIOCSOUTPUT (Linux 5.11 and
// later; older kernels refuse it with ENOTTY or EINVAL).
std::expected<void, int> hidraw_output_report(int fd, std::span<const uint8_t> report);

// Decides on an opened node before any handle uses it: 0 takes it, anything
// else is the errno that attach answers (a node opened for the check is
// closed again; one that other handles hold stays theirs).
using NodeCheck = std::function<int(int fd)>;

struct WriteFailure {
  enum class Kind {
    TimedOut,  // the time-out passed; a write already started stays with the handle's writer
    Failed,    // the system refused the write (code = errno)
  };
  Kind kind;
  int code = 0;
};

struct HubNode;
struct HubQueue;
struct HubWriter;

// One collection's handle on a node; detached when released.
class HidrawPort {
 public:
  HidrawPort(std::shared_ptr<HubNode> node, std::shared_ptr<HubQueue> queue, HidrawTimings timings);
  ~HidrawPort();
  HidrawPort(const HidrawPort&) = delete;
  HidrawPort& operator=(const HidrawPort&) = delete;

  // Waits at most timeout_ms for the next report of this handle and copies
  // as much of it as fits. 0 when the time-out passed; errno once the node
  // has failed (ENODEV when the device went away).
  std::expected<size_t, int> read(std::span<uint8_t> buffer, int timeout_ms);

  // Writes the bytes to the node as they are, waiting at most timeout_ms
  // (for an earlier write of this handle that is still stuck, then for this one).
  std::expected<size_t, WriteFailure> write(std::span<const uint8_t> report, int timeout_ms);

  // Sends the bytes with the output-report request, bounded likewise; it does
  // not wait for the handle's writes.
  std::expected<void, WriteFailure> set_output_report(std::span<const uint8_t> report, int timeout_ms);

 private:
  std::shared_ptr<HubNode> node_;
  std::shared_ptr<HubQueue> queue_;
  std::shared_ptr<HubWriter> writer_;
  std::shared_ptr<HubWriter> output_reports_;
  HidrawTimings timings_;
};

class HidrawHub {
 public:
  explicit HidrawHub(NodeOpener opener = open_hidraw_node, HidrawTimings timings = {},
                     OutputReportCall output_report = hidraw_output_report);
  ~HidrawHub();

  // Attaches a handle with the given route, opening the node when no handle
  // holds it. A check, when given, runs on the descriptor that the handle
  // will use (also when the node is open already), before the handle exists.
  // Error: the opener's or the check's errno.
  std::expected<std::unique_ptr<HidrawPort>, int> attach(const std::string& node, ReportRoute route,
                                                         const NodeCheck& check = {});

 private:
  NodeOpener opener_;
  HidrawTimings timings_;
  OutputReportCall output_report_;
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<HubNode>> nodes_;
};

// The hub of the real library and raw handles, shared by both.
std::shared_ptr<HidrawHub> default_hidraw_hub();

}  // namespace dz::platform
