#include "platform/hid/hidraw_hub_linux.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "common/os_error.hpp"
#include "device_service/device_operations.hpp"
#include "device_service/settings_io.hpp"
#include "hid_transport/hid_exchange.hpp"
#include "hid_transport/hid_worker.hpp"
#include "hid_transport/raw_exchange.hpp"
#include "platform/hid/hid_backend.hpp"
#include "platform/hid/hidraw_platform_linux.hpp"
#include "protocol/frame.hpp"
#include "support/hid/fake_sysfs.hpp"
#include "support/hid/reply_frames.hpp"
#include "support/hid/report_descriptors.hpp"

namespace dz::platform {
namespace {

using namespace std::chrono_literals;

// Stands in for hidraw nodes: each node is one end of a SOCK_SEQPACKET pair
// (which keeps report boundaries, as hidraw does); the test holds the other
// end and plays the device. A write blocks while the device does not take
// reports (its receive buffer is full), as a hidraw write blocks in the
// kernel. The output-report request is the real one unless the test plays the
// device's side of it: on a socket the kernel refuses it with ENOTTY, as a
// kernel without the request does.
class FakeNodes {
 public:
  using OutputReportSide = std::function<std::expected<void, int>(const std::string& node, std::span<const uint8_t>)>;

  ~FakeNodes() {
    for (auto& [name, fd] : device_ends_) ::close(fd);
  }
  OutputReportCall output_report() {
    return [this](int fd, std::span<const uint8_t> report) -> std::expected<void, int> {
      std::string node;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [name, host] : host_ends_) {
          if (host == fd) node = name;
        }
      }
      if (!on_output_report) return hidraw_output_report(fd, report);
      return on_output_report(node, report);
    };
  }
  NodeOpener opener() {
    return [this](const std::string& node) -> std::expected<int, int> {
      ++opens;
      if (refuse) return std::unexpected(refuse);
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return std::unexpected(errno);
      ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
      std::lock_guard lock(mutex_);
      // A closed host end's number is free again: the node that had it no longer owns it.
      std::erase_if(host_ends_, [&](const auto& entry) { return entry.second == fds[0]; });
      if (auto old = device_ends_.find(node); old != device_ends_.end()) ::close(old->second);
      device_ends_[node] = fds[1];
      host_ends_[node] = fds[0];
      return fds[0];
    };
  }
  int device(const std::string& node) {
    std::lock_guard lock(mutex_);
    return device_ends_.at(node);
  }
  int host(const std::string& node) {
    std::lock_guard lock(mutex_);
    return host_ends_.at(node);
  }
  bool ever_opened(const std::string& node) {
    std::lock_guard lock(mutex_);
    return host_ends_.contains(node);
  }
  void send(const std::string& node, std::vector<uint8_t> report) {
    ASSERT_EQ(::write(device(node), report.data(), report.size()), static_cast<ssize_t>(report.size()));
  }
  std::vector<uint8_t> receive(const std::string& node) {
    std::vector<uint8_t> buffer(4096);
    ssize_t n = ::read(device(node), buffer.data(), buffer.size());
    buffer.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return buffer;
  }
  void hang_up(const std::string& node) {
    std::lock_guard lock(mutex_);
    ::close(device_ends_.at(node));
    device_ends_.erase(node);
  }

  // What the raw-info request answers on the descriptor opened for a node
  // path; a node without an entry answers as a socket does (ENOTTY).
  DeviceIdsCall device_ids() {
    return [this](int fd) -> std::expected<HidIds, int> {
      std::lock_guard lock(mutex_);
      for (const auto& [name, host] : host_ends_) {
        if (host != fd) continue;
        if (auto found = ids.find(name); found != ids.end()) return found->second;
      }
      return std::unexpected(ENOTTY);
    };
  }
  // Whether the host end of the node's latest open has been closed, waiting
  // for that at most `wait_ms`: the peer of a closed SOCK_SEQPACKET end hangs up.
  bool host_closed(const std::string& node, int wait_ms) {
    pollfd end{device(node), 0, 0};
    return ::poll(&end, 1, wait_ms) == 1 && (end.revents & POLLHUP) != 0;
  }
  // The device end sees nothing written, and the host end has been closed.
  bool untouched_and_closed(const std::string& node) {
    std::vector<uint8_t> buffer(64);
    return ::read(device(node), buffer.data(), buffer.size()) == 0;
  }

  std::atomic<int> opens{0};
  int refuse = 0;
  std::map<std::string, HidIds> ids;  // set before the first open
  OutputReportSide on_output_report;  // set before the first request

 private:
  std::mutex mutex_;
  std::map<std::string, int> device_ends_, host_ends_;
};

ReportRoute route_of(std::vector<uint8_t> own) { return ReportRoute{false, std::move(own), {1, 2, 3, 4}}; }

std::vector<uint8_t> report(uint8_t id, uint8_t marker, size_t size = 8) {
  std::vector<uint8_t> r(size, 0);
  r[0] = id;
  r[1] = marker;
  return r;
}

// The first two bytes of the next report a port reads (empty on time-out).
std::vector<uint8_t> next(HidrawPort& port, int timeout_ms = 2000) {
  std::vector<uint8_t> buffer(16, 0xEE);
  auto n = port.read(buffer, timeout_ms);
  if (!n || *n == 0) return {};
  return {buffer[0], buffer[1]};
}

TEST(HidrawHub, EachCollectionHandleSeesOnlyItsOwnReports) {
  FakeNodes nodes;
  HidrawHub hub(nodes.opener());
  auto col3 = hub.attach("n", route_of({3}));
  auto col4 = hub.attach("n", route_of({4}));
  auto whole = hub.attach("n", ReportRoute{});
  ASSERT_TRUE(col3 && col4 && whole);
  EXPECT_EQ(nodes.opens, 1);  // one node, one open, one reader

  nodes.send("n", report(3, 1));
  nodes.send("n", report(4, 2));
  nodes.send("n", report(3, 3));
  nodes.send("n", report(0x55, 4));  // an ID no collection declares reaches every handle
  nodes.send("n", report(1, 5));     // another collection's: none of these two

  EXPECT_EQ(next(**col3), (std::vector<uint8_t>{3, 1}));
  EXPECT_EQ(next(**col3), (std::vector<uint8_t>{3, 3}));
  EXPECT_EQ(next(**col3), (std::vector<uint8_t>{0x55, 4}));
  EXPECT_EQ(next(**col4), (std::vector<uint8_t>{4, 2}));
  EXPECT_EQ(next(**col4), (std::vector<uint8_t>{0x55, 4}));
  for (uint8_t marker = 1; marker <= 5; ++marker) EXPECT_EQ(next(**whole)[1], marker);
  EXPECT_TRUE(next(**col3, 20).empty());
  EXPECT_TRUE(next(**col4, 20).empty());

  // Writes of every handle reach the node unchanged, byte 0 included.
  std::vector<uint8_t> frame(1021, 0);
  frame[0] = 0x55;
  frame[1] = 0x01;
  ASSERT_TRUE((*col3)->write(frame, 1000).has_value());
  EXPECT_EQ(nodes.receive("n"), frame);

  // A short buffer takes the start of the report.
  nodes.send("n", report(3, 9, 1021));
  std::vector<uint8_t> small(4);
  EXPECT_EQ(*(*col3)->read(small, 2000), 4u);
  EXPECT_EQ(small[1], 9);
}

TEST(HidrawHub, QueuesAreBoundedAndTheNodeClosesWithItsLastHandle) {
  FakeNodes nodes;
  HidrawHub hub(nodes.opener(), HidrawTimings{.input_queue_reports = 4});
  auto col3 = hub.attach("n", route_of({3}));
  auto col4 = hub.attach("n", route_of({4}));
  ASSERT_TRUE(col3 && col4);
  for (uint8_t i = 1; i <= 6; ++i) nodes.send("n", report(3, i));
  nodes.send("n", report(4, 7));
  ASSERT_EQ(next(**col4), (std::vector<uint8_t>{4, 7}));  // every report before it has been queued
  // The oldest reports made room: 3, 4, 5, 6 remain.
  for (uint8_t i = 3; i <= 6; ++i) EXPECT_EQ(next(**col3)[1], i);
  EXPECT_TRUE(next(**col3, 20).empty());

  col3->reset();
  EXPECT_FALSE(nodes.host_closed("n", 0));
  col4->reset();
  EXPECT_TRUE(nodes.host_closed("n", 30000));
  ASSERT_TRUE(hub.attach("n", route_of({3})).has_value());
  EXPECT_EQ(nodes.opens, 2);
}

TEST(HidrawHub, AGoneDeviceFailsReadsAfterWhatWasQueued) {
  FakeNodes nodes;
  HidrawHub hub(nodes.opener());
  auto col3 = hub.attach("n", route_of({3}));
  ASSERT_TRUE(col3);
  nodes.send("n", report(3, 1));
  nodes.hang_up("n");
  EXPECT_EQ(next(**col3), (std::vector<uint8_t>{3, 1}));
  std::vector<uint8_t> buffer(8);
  auto failed = (*col3)->read(buffer, 2000);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ENODEV);
  // The next handle opens the node afresh.
  auto again = hub.attach("n", route_of({3}));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(nodes.opens, 2);
}

// Fills the host end's send buffer so that the next write blocks, as a
// hidraw write does while the device does not take its report.
void stall(FakeNodes& nodes, const std::string& node) {
  std::vector<uint8_t> filler(1021, 0xAB);
  while (::write(nodes.host(node), filler.data(), filler.size()) > 0) {
  }
  ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
}

void drain(FakeNodes& nodes, const std::string& node) {
  ::fcntl(nodes.device(node), F_SETFL, O_NONBLOCK);
  std::vector<uint8_t> buffer(4096);
  while (::read(nodes.device(node), buffer.data(), buffer.size()) > 0) {
  }
}

// The device once it takes reports again: reads what the host wrote (the
// filler that stalled it included) and answers every request frame on the
// input side, which a stalled output side does not hold up.
class FakeDevice {
 public:
  FakeDevice(FakeNodes& nodes, std::string node, bool answer = true) : fd_(nodes.device(node)), answer_(answer) {
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDevice() {
    stop_ = true;
    thread_.join();
  }
  // Markers (byte 1) of the reports seen, the filler's left out.
  std::vector<uint8_t> markers() {
    std::lock_guard lock(mutex_);
    return markers_;
  }
  // The commands of the request frames seen, in order.
  std::vector<uint8_t> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  bool wait_for_reports(size_t n) {
    std::unique_lock lock(mutex_);
    return seen_.wait_for(lock, 30s, [&] { return markers_.size() >= n; });
  }

 private:
  void serve() {
    std::vector<uint8_t> buffer(4096);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n <= 0 || buffer[0] == 0xAB) continue;
      std::vector<uint8_t> request(buffer.begin(), buffer.begin() + n);
      {
        std::lock_guard lock(mutex_);
        markers_.push_back(request[1]);
        if (request[0] == protocol::kRequestMagic && request.size() >= protocol::kFrameSize) {
          commands_.push_back(request[2]);
        }
      }
      seen_.notify_all();
      if (answer_ && request[0] == protocol::kRequestMagic && request.size() >= protocol::kFrameSize) {
        auto reply = reply_to(request);
        (void)!::send(fd_, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
  }

  int fd_;
  bool answer_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<uint8_t> markers_, commands_;
  std::thread thread_;

 public:
  static inline const std::vector<uint8_t> kPayload = {0x01, 0x02, 0xDE, 0xAD};

  // The reply to a request frame, as long as the request's report.
  static std::vector<uint8_t> reply_to(std::span<const uint8_t> request) {
    return test_hid::reply_report(request, kPayload);
  }
};

std::vector<uint8_t> marked(uint8_t marker, size_t size = 1021) {
  std::vector<uint8_t> frame(size, 0);
  frame[0] = 0x03;
  frame[1] = marker;
  return frame;
}

// A kernel write cannot be taken back: a write that outlasts its time-out
// stays with the handle's writer, and the handle's next write goes after it,
// within its own time-out. The output report does not wait behind it.
TEST(HidrawHub, AStuckWriteHoldsUpTheHandlesNextWriteOnlyWithinItsTimeOut) {
  FakeNodes nodes;
  std::vector<std::vector<uint8_t>> output_reports;
  nodes.on_output_report = [&](const std::string&, std::span<const uint8_t> report) -> std::expected<void, int> {
    output_reports.emplace_back(report.begin(), report.end());
    return {};
  };
  HidrawHub hub(nodes.opener(), HidrawTimings{.writer_wait_slice_ms = 10}, nodes.output_report());
  auto port = hub.attach("n", route_of({3}));
  auto other = hub.attach("n", route_of({4}));
  ASSERT_TRUE(port && other);
  stall(nodes, "n");

  auto first = (*port)->write(marked(1), 50);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind, WriteFailure::Kind::TimedOut);
  // The next write waits for the stuck one and gives up in its own time;
  // it was never started, so it never reaches the device.
  auto second = (*port)->write(marked(2), 50);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, WriteFailure::Kind::TimedOut);
  // Another handle of the node has its own writer.
  EXPECT_EQ((*other)->write(marked(3), 20).error().kind, WriteFailure::Kind::TimedOut);
  // The output-report request goes beside the stuck write.
  ASSERT_TRUE((*port)->set_output_report(marked(4), 60000).has_value());
  ASSERT_EQ(output_reports.size(), 1u);
  EXPECT_EQ(output_reports[0], marked(4));

  // Once the device takes reports again, the stuck writes go out first and
  // a write with time enough follows them.
  FakeDevice device(nodes, "n", false);
  ASSERT_TRUE((*port)->write(marked(5), 60000).has_value());
  ASSERT_TRUE(device.wait_for_reports(3));
  auto seen = device.markers();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 2), 0);
  EXPECT_LT(std::find(seen.begin(), seen.end(), 1), std::find(seen.begin(), seen.end(), 5));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 3), 1);
}

// A handle released while its write is stuck: the write is not sent after
// the release, and the node closes once that write has ended (a real hidraw
// write ends by itself within the USB stack's time-out; the stand-in's is
// given up at the writer's next look at its handle).
TEST(HidrawHub, AStuckWriteEndsWithItsHandle) {
  FakeNodes nodes;
  HidrawHub hub(nodes.opener(), HidrawTimings{.writer_wait_slice_ms = 10});
  auto port = hub.attach("n", route_of({3}));
  ASSERT_TRUE(port);
  stall(nodes, "n");
  ASSERT_EQ((*port)->write(marked(1), 30).error().kind, WriteFailure::Kind::TimedOut);
  port->reset();
  EXPECT_TRUE(nodes.host_closed("n", 30000));
  // What reached the device before the node closed is the filler that
  // stalled it, and nothing else.
  std::vector<uint8_t> buffer(4096);
  size_t reports = 0;
  for (;;) {
    const ssize_t n = ::recv(nodes.device("n"), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    ++reports;
    EXPECT_EQ(buffer[0], 0xAB) << "report " << reports;
  }
  EXPECT_GT(reports, 0u);
  // The next handle opens the node afresh and writes as usual.
  auto again = hub.attach("n", route_of({3}));
  ASSERT_TRUE(again);
  FakeDevice device(nodes, "n", false);
  ASSERT_TRUE((*again)->write(marked(2), 60000).has_value());
  ASSERT_TRUE(device.wait_for_reports(1));
  EXPECT_EQ(device.markers(), (std::vector<uint8_t>{2}));
  EXPECT_EQ(nodes.opens, 2);
}

HidrawPlatform fake_platform(test_hid::FakeSysfs& fake, FakeNodes& nodes, std::vector<std::string>* log,
                             int write_timeout_ms = 1000) {
  HidrawPlatform p;
  p.where = HidrawSysfs{fake.sysfs(), fake.dev()};
  p.timings.writer_wait_slice_ms = 10;
  p.timings.library_write_timeout_ms = write_timeout_ms;
  p.hub = std::make_shared<HidrawHub>(nodes.opener(), p.timings, nodes.output_report());
  p.device_ids = nodes.device_ids();
  p.log = [log](const std::string& line) { log->push_back(line); };
  return p;
}

test_hid::FakeUsbHid receiver_on(const char* node) {
  test_hid::FakeUsbHid d;
  d.node = node;
  d.descriptor = test_hid::receiver_descriptor();
  return d;
}

// Another USB device beside the receiver, with one collection.
test_hid::FakeUsbHid device_on(const char* node, const char* usb_device, uint32_t vid, std::vector<uint8_t> descriptor) {
  test_hid::FakeUsbHid d;
  d.node = node;
  d.usb_device = usb_device;
  d.vid = vid;
  d.descriptor = std::move(descriptor);
  return d;
}

// Holds a request in the kernel until the test lets it go.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int entered = 0, left = 0;
  void pass() {
    std::unique_lock lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    ++left;
    changed.notify_all();
  }
  // Lets every request go once `expected` have come, and waits until they are out.
  void release_and_wait(int expected) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered >= expected; });
    open = true;
    changed.notify_all();
    changed.wait(lock, [&] { return left == entered; });
  }
};

// The long-report exchange over the real raw handles when the node stops
// taking reports: the write times out and the output report is sent beside
// it. Where the device takes the output report the exchange reads its reply,
// also on the next exchange while the first write is still stuck; where the
// request fails or does not end, the combined text names both.
TEST(HidrawRawHandles, AWriteThatTimesOutFallsBackToTheOutputReport) {
  struct Case {
    const char* name;
    enum { Answers, Unsupported, Hangs } side;
    const char* text;  // empty: the exchange succeeds
  } cases[] = {
      {"the device takes the output report", Case::Answers, ""},
      {"a kernel without the request", Case::Unsupported, "WriteFile timed out after 50ms; HidD_SetOutputReport failed: 25"},
      {"the output report does not end either", Case::Hangs,
       "WriteFile timed out after 50ms; HidD_SetOutputReport failed: 110"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_hid::FakeSysfs fake;
    fake.add(receiver_on("hidraw0"));
    FakeNodes nodes;
    Gate gate;
    const std::string node = (fake.dev() / "hidraw0").string();
    std::atomic<int> output_reports{0};
    if (c.side == Case::Answers) {
      nodes.on_output_report = [&](const std::string& n, std::span<const uint8_t> report) -> std::expected<void, int> {
        ++output_reports;
        nodes.send(n, FakeDevice::reply_to(report));
        return {};
      };
    } else if (c.side == Case::Hangs) {
      nodes.on_output_report = [&](const std::string&, std::span<const uint8_t>) -> std::expected<void, int> {
        gate.pass();
        return std::unexpected(EIO);
      };
    }
    std::vector<std::string> log;
    auto raw = make_hidraw_raw_hid(fake_platform(fake, nodes, &log, 200));
    auto listed = list_hidraw_collections(HidrawSysfs{fake.sysfs(), fake.dev()});
    auto handles = hid_transport::open_raw_hid_handles(*raw, listed[2].info.path, 1021, 1021);
    ASSERT_TRUE(handles.has_value()) << handles.error();
    stall(nodes, node);

    for (int exchange = 1; exchange <= 2; ++exchange) {
      auto reply = hid_transport::hid_exchange_raw(*handles, 2, 0, {}, 50);
      if (*c.text == '\0') {
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ(reply->payload, FakeDevice::kPayload);
        EXPECT_EQ(output_reports, exchange);
      } else {
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(), c.text);
        break;
      }
    }
    gate.release_and_wait(c.side == Case::Hangs ? 1 : 0);
    handles->read.reset();
    handles->write.reset();
  }
}

TEST(HidrawRawHandles, ReadsOnCol03NeverSeeCol04Reports) {
  test_hid::FakeSysfs fake;
  fake.add(receiver_on("hidraw0"));
  FakeNodes nodes;
  std::vector<std::string> log;
  auto platform = fake_platform(fake, nodes, &log);
  auto raw = make_hidraw_raw_hid(platform);
  auto listed = list_hidraw_collections(platform.where);
  const std::string node = (fake.dev() / "hidraw0").string();
  auto col3 = raw->open(listed[2].info.path);
  auto col4 = raw->open(listed[3].info.path);
  ASSERT_TRUE(col3 && col4);
  nodes.send(node, report(4, 1, 1021));
  nodes.send(node, report(3, 2, 1021));
  nodes.send(node, report(4, 3, 1021));
  std::vector<uint8_t> in(1021);
  EXPECT_EQ(*(*col3)->read(in, 2000), 1021u);
  EXPECT_EQ(in[1], 2);
  EXPECT_EQ(*(*col3)->read(in, 20), 0u);
  EXPECT_EQ(*(*col4)->read(in, 2000), 1021u);
  EXPECT_EQ(in[1], 1);
  EXPECT_EQ(*(*col4)->read(in, 2000), 1021u);
  EXPECT_EQ(in[1], 3);
}

TEST(HidrawLibrary, OpenFailuresCarryTheSystemErrorAndNameTheRulesFile) {
  test_hid::FakeSysfs fake;
  fake.add(receiver_on("hidraw0"));
  FakeNodes nodes;
  nodes.refuse = EACCES;
  std::vector<std::string> log;
  auto platform = fake_platform(fake, nodes, &log);
  auto listed = list_hidraw_collections(platform.where);
  const std::string node = (fake.dev() / "hidraw0").string();
  auto context = make_hidraw_library(platform)->create_context();
  ASSERT_TRUE(context.has_value());

  auto opened = (*context)->open_path(listed[0].info.path);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "hid_open_path: failed to open device " + node + ": " + os_error_text(EACCES));
  EXPECT_NE(opened.error().find("Permission denied"), std::string::npos);
  EXPECT_EQ(make_hidraw_raw_hid(platform)->open(listed[2].info.path).error(), EACCES);
  (void)(*context)->open_path(listed[1].info.path);
  // One line per node, however often a scan tries it.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("packaging/linux/70-dezizovav.rules"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find(node), std::string::npos) << log[0];

  nodes.refuse = 0;
  std::string unknown = listed[0].info.path;
  unknown.replace(unknown.find("&col01"), 6, "&col09");
  EXPECT_EQ((*context)->open_path(unknown).error(),
            "hid_open_path: failed to open device " + unknown + ": " + os_error_text(ENOENT));
}

TEST(HidrawLibrary, ShortWritesArePaddedToTheCollectionsOutputReport) {
  test_hid::FakeSysfs fake;
  fake.add(receiver_on("hidraw0"));
  fake.add(device_on("hidraw1", "1-3", 0x2207, test_hid::single_collection_descriptor()));
  FakeNodes nodes;
  std::vector<std::string> log;
  auto platform = fake_platform(fake, nodes, &log);
  auto listed = list_hidraw_collections(platform.where);
  ASSERT_EQ(listed.size(), 5u);
  auto context = make_hidraw_library(platform)->create_context();
  std::vector<uint8_t> frame(64, 0x11);
  frame[0] = 0x55;
  struct Case {
    size_t entry;
    const char* node;
    size_t written;
  } cases[] = {
      {0, "hidraw0", 64},    // report ID and 63 bytes
      {3, "hidraw0", 1021},  // a 64-byte frame on COL04 goes out as 1021 bytes
      {4, "hidraw1", 64},    // unnumbered 64-byte reports: hidraw takes no ID byte
  };
  for (const auto& c : cases) {
    auto device = (*context)->open_path(listed[c.entry].info.path);
    ASSERT_TRUE(device.has_value()) << device.error();
    ASSERT_TRUE((*device)->write(frame).has_value());
    auto sent = nodes.receive((fake.dev() / c.node).string());
    ASSERT_EQ(sent.size(), c.written) << c.entry;
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), sent.begin()));
  }
}

// The 64-byte path: a request whose write timed out leaves the write stuck
// in the kernel, and the next request on the same opened device is a try of
// its own: it times out the same way while the device takes nothing, and once
// the device takes reports again it is sent after the stuck one and gets its
// own reply (the stuck request's reply is passed over as a stale frame).
TEST(HidrawLibrary, ARequestAfterAWriteTimeOutIsATryOfItsOwn) {
  test_hid::FakeSysfs fake;
  fake.add(receiver_on("hidraw0"));
  FakeNodes nodes;
  std::vector<std::string> log;
  auto platform = fake_platform(fake, nodes, &log, 200);
  auto listed = list_hidraw_collections(platform.where);
  auto context = make_hidraw_library(platform)->create_context();
  auto opened = hid_transport::hid_open_path(**context, "hidraw", listed[0].info.path);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  const std::string node = (fake.dev() / "hidraw0").string();
  stall(nodes, node);

  for (uint8_t command : {2, 3}) {
    auto reply = hid_transport::hid_exchange(*opened, command, 0, {}, 300, 64, 64);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().text(), "hidraw error: hid_write: write timed out after 200ms");
  }
  FakeDevice device(nodes, node);
  ASSERT_TRUE(device.wait_for_reports(1));  // the stuck request has gone out
  auto reply = hid_transport::hid_exchange(*opened, 4, 0, {}, 5000, 64, 64);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->command, 4);
  EXPECT_EQ(reply->payload, FakeDevice::kPayload);
  EXPECT_EQ(device.commands(), (std::vector<uint8_t>{2, 4}));  // the request given up before it started: never
}

// The process's HID backend on fake nodes: the receiver on hidraw0 and a
// keyboard of another maker on hidraw1. Installed once, for the rest of the
// test program's run, by the tests that go through the HID worker.
struct ProcessNodes {
  test_hid::FakeSysfs fake;
  FakeNodes nodes;
  std::vector<std::string> log;
  std::string path, node, keyboard;
  Status installed;
  ProcessNodes() {
    fake.add(receiver_on("hidraw0"));
    fake.add(device_on("hidraw1", "1-4", 0x046D, test_hid::keyboard_descriptor()));
    auto platform = fake_platform(fake, nodes, &log, 50);
    path = list_hidraw_collections(platform.where)[0].info.path;
    node = (fake.dev() / "hidraw0").string();
    keyboard = (fake.dev() / "hidraw1").string();
    nodes.ids[keyboard] = {3, 0x046D, 0xC31C};
    installed = set_hid_backend(HidBackend{make_hidraw_library(platform), make_hidraw_raw_hid(platform)});
  }
};

ProcessNodes& process_nodes() {
  static ProcessNodes* f = new ProcessNodes();  // the backend is the process's
  return *f;
}

// The settings read on the hidraw layer, through the process's HID worker:
// every try after a write time-out is a full try with its own time-out, so
// the read ends after its three tries with the time-out text. Each try waits
// out its 50 ms and the pauses between them come on top: a read that gave up
// after fewer tries, or whose retries failed at once, ends sooner than that.
TEST(HidrawLibrary, TheSettingsReadRetriesAfterAWriteTimeOut) {
  auto& f = process_nodes();
  ASSERT_TRUE(f.installed.has_value()) << f.installed.error();
  device_service::Timings timings;
  timings.setting_retry_pause = std::chrono::milliseconds(20);
  {
    auto held = hid_transport::hid_worker_open(f.path);  // keeps the node open across the stall and the read
    ASSERT_TRUE(held.has_value()) << held.error().text();
    stall(f.nodes, f.node);
    const auto started = std::chrono::steady_clock::now();
    auto read = device_service::get_device_settings(f.path, 1, timings);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(read.has_value());
    EXPECT_GE(took, 3 * 50ms + 2 * timings.setting_retry_pause);
    EXPECT_EQ(read.error(), "读取 aiMode 失败: hidraw error: hid_write: write timed out after 50ms");
    drain(f.nodes, f.node);
  }
}

// The page's device commands and the headless modes given another maker's
// node by its path: the device service's jobs answer with the refusal, which
// names the path and the vendor, and nothing is written to the node.
TEST(HidrawLibrary, DeviceJobsOnAnotherMakersNodeAnswerTheRefusal) {
  auto& f = process_nodes();
  ASSERT_TRUE(f.installed.has_value()) << f.installed.error();
  const std::string refusal = "device " + f.keyboard + " is not an RQ52 device (USB vendor 046d)";
  device_service::Timings timings;
  auto tree = device_service::get_device_tree_job(f.keyboard, timings);
  ASSERT_FALSE(tree.has_value());
  EXPECT_NE(tree.error().find(refusal), std::string::npos) << tree.error();
  auto version = device_service::get_device_info_job(f.keyboard, 1, std::chrono::milliseconds(30000), timings);
  ASSERT_FALSE(version.has_value());
  EXPECT_NE(version.error().find(refusal), std::string::npos) << version.error();
  auto settings = device_service::get_device_settings_job(f.keyboard, 1, timings);
  ASSERT_FALSE(settings.has_value());
  EXPECT_NE(settings.error().find(refusal), std::string::npos) << settings.error();
  ASSERT_TRUE(f.nodes.ever_opened(f.keyboard));
  EXPECT_TRUE(f.nodes.untouched_and_closed(f.keyboard));
}

// A hidraw node given by its own path is used only when its USB vendor is
// one of the family's. The check looks at the descriptor that was opened,
// not at what sysfs said of the path before: a link changed in between, or a
// vendor id whose low 16 bits are the family's, is refused before anything
// is written, with the path and the whole vendor id in the text.
TEST(HidrawLibrary, ANodePathOfAnotherMakerIsRefusedBeforeAnyWrite) {
  test_hid::FakeSysfs fake;
  fake.add(receiver_on("hidraw0"));
  const auto keyboard = device_on("hidraw1", "1-4", 0x046D, test_hid::keyboard_descriptor());
  fake.add(keyboard);
  test_hid::FakeUsbHid unknown = keyboard;
  unknown.node = "hidraw2";
  unknown.usb_device = "1-5";
  fake.add(unknown);
  std::ofstream(fake.sysfs() / "class" / "hidraw" / "hidraw2" / "device" / "uevent") << "DRIVER=hid-generic\n";
  // sysfs read a receiver at hidraw3 when the path was looked at; by the
  // open, the name led to the keyboard.
  fake.add(device_on("hidraw3", "1-6", 0x10D6, test_hid::receiver_descriptor()));
  fake.add(device_on("hidraw4", "1-7", 0x000110D6, test_hid::receiver_descriptor()));
  // A link elsewhere to the keyboard's node, as a udev rule may make one.
  std::ofstream(fake.dev() / "hidraw1").put('\0');
  const auto link = fake.root / "my-keyboard";
  std::filesystem::create_symlink(fake.dev() / "hidraw1", link);
  const auto node = [&](const char* name) { return (fake.dev() / name).string(); };
  const std::string receiver = node("hidraw0"), other = node("hidraw1");
  FakeNodes nodes;
  const HidIds keyboard_ids{3, 0x046D, 0xC31C};
  nodes.ids = {{receiver, {3, 0x10D6, 0x1234}},
               {other, keyboard_ids},
               {link.string(), keyboard_ids},
               {node("hidraw3"), keyboard_ids},
               {node("hidraw4"), {3, 0x000110D6, 0x1234}}};
  std::vector<std::string> log;
  auto platform = fake_platform(fake, nodes, &log);
  auto context = make_hidraw_library(platform)->create_context();
  auto raw = make_hidraw_raw_hid(platform);

  const auto refusal = [](const std::string& path, const char* vendor) {
    return "device " + path + " is not an RQ52 device (USB vendor " + vendor + ")";
  };
  struct Case {
    std::string path;
    std::string refusal;  // empty: opened
  } cases[] = {
      {receiver, ""},
      {other, refusal(other, "046d")},
      {link.string(), refusal(link.string(), "046d")},
      {node("hidraw2"), refusal(node("hidraw2"), "unknown")},
      {node("hidraw3"), refusal(node("hidraw3"), "046d")},
      {node("hidraw4"), refusal(node("hidraw4"), "110d6")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto device = (*context)->open_path(c.path);
    auto handle = raw->open(c.path);
    if (c.refusal.empty()) {
      ASSERT_TRUE(device.has_value()) << device.error();
      ASSERT_TRUE(handle.has_value());
      std::vector<uint8_t> frame(64, 0x55);
      ASSERT_TRUE((*device)->write(frame).has_value());
      EXPECT_EQ(nodes.receive(c.path), frame);
      continue;
    }
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(device.error(), c.refusal);
    ASSERT_FALSE(handle.has_value());
    EXPECT_EQ(handle.error(), EPERM);
    EXPECT_TRUE(nodes.untouched_and_closed(c.path));
  }
  // The raw handles carry only a number: their refusal is logged once per node.
  (void)raw->open(other);
  std::vector<std::string> logged;
  for (size_t i = 1; i < std::size(cases); ++i) logged.push_back("[hid] " + cases[i].refusal);
  EXPECT_EQ(log, logged);

  // A node that a listing path holds open is checked too when its own path
  // asks for it: the descriptor that the hub holds is the one looked at.
  auto listed = list_hidraw_collections(platform.where);
  auto held = (*context)->open_path(listed[0].info.path);
  ASSERT_TRUE(held.has_value()) << held.error();
  nodes.ids[receiver] = keyboard_ids;
  auto again = (*context)->open_path(receiver);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), refusal(receiver, "046d"));
}

}  // namespace
}  // namespace dz::platform
