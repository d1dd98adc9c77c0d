#include "platform/hid/hidraw_hub_linux.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "common/os_error.hpp"
#include "hid_transport/raw_exchange.hpp"
#include "platform/hid/hidraw_platform_linux.hpp"
#include "support/hid/fake_sysfs.hpp"
#include "support/hid/report_descriptors.hpp"

namespace dz::platform {
namespace {

using namespace std::chrono_literals;

// Stands in for hidraw nodes: each node is one end of a SOCK_SEQPACKET pair
// (which keeps report boundaries, as hidraw does); the test holds the other
// end and plays the device.
class FakeNodes {
 public:
  ~FakeNodes() {
    for (auto& [name, fd] : device_ends_) ::close(fd);
  }
  NodeOpener opener() {
    return [this](const std::string& node) -> std::expected<int, int> {
      ++opens;
      if (refuse) return std::unexpected(refuse);
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return std::unexpected(errno);
      ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
      std::lock_guard lock(mutex_);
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

  std::atomic<int> opens{0};
  int refuse = 0;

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
  EXPECT_EQ(hub.open_nodes(), 1u);
  col4->reset();
  EXPECT_EQ(hub.open_nodes(), 0u);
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

TEST(HidrawHub, AStuckWriteIsBoundedAndTheNextWriteFailsAtOnce) {
  FakeNodes nodes;
  HidrawHub hub(nodes.opener(), HidrawTimings{.writer_wait_slice_ms = 10});
  auto port = hub.attach("n", route_of({3}));
  ASSERT_TRUE(port);
  stall(nodes, "n");
  std::vector<uint8_t> frame(1021, 0x55);

  auto first = (*port)->write(frame, 50);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind, WriteFailure::Kind::TimedOut);

  // While the first write is stuck, the handle's next write and output
  // report do not wait: a generous time-out passes unused.
  auto start = std::chrono::steady_clock::now();
  auto second = (*port)->write(frame, 60000);
  auto output = (*port)->set_output_report(frame, 60000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, WriteFailure::Kind::Busy);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().kind, WriteFailure::Kind::Busy);

  // Another handle of the node has its own writer.
  auto other = hub.attach("n", route_of({4}));
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->write(frame, 20).error().kind, WriteFailure::Kind::TimedOut);

  // Once the device takes reports again, the stuck write ends and the
  // handle writes again.
  drain(nodes, "n");
  bool written = false;
  for (auto deadline = std::chrono::steady_clock::now() + 30s; !written && std::chrono::steady_clock::now() < deadline;) {
    auto again = (*port)->write(frame, 1000);
    if (again) written = true;
    else std::this_thread::yield();
    drain(nodes, "n");
  }
  EXPECT_TRUE(written);
}

HidrawPlatform fake_platform(test_hid::FakeSysfs& fake, FakeNodes& nodes, std::vector<std::string>* log) {
  HidrawPlatform p;
  p.where = HidrawSysfs{fake.sysfs(), fake.dev()};
  p.timings.writer_wait_slice_ms = 10;
  p.hub = std::make_shared<HidrawHub>(nodes.opener(), p.timings);
  p.log = [log](const std::string& line) { log->push_back(line); };
  return p;
}

test_hid::FakeUsbHid receiver_on(const char* node) {
  test_hid::FakeUsbHid d;
  d.node = node;
  d.descriptor = test_hid::receiver_descriptor();
  return d;
}

// The long-report exchange over the real raw handles: a write that does not
// finish gives the write time-out text, and the next exchange on a handle
// whose write is still stuck fails at once instead of waiting again.
TEST(HidrawRawHandles, ExchangeTextsWhenTheNodeStopsTakingReports) {
  test_hid::FakeSysfs fake;
  fake.add(receiver_on("hidraw0"));
  FakeNodes nodes;
  std::vector<std::string> log;
  auto raw = make_hidraw_raw_hid(fake_platform(fake, nodes, &log));
  auto listed = list_hidraw_collections(HidrawSysfs{fake.sysfs(), fake.dev()});
  const std::string col3 = listed[2].info.path, node = (fake.dev() / "hidraw0").string();

  auto handles = hid_transport::open_raw_hid_handles(*raw, col3, 1021, 1021);
  ASSERT_TRUE(handles.has_value()) << handles.error();
  stall(nodes, node);
  auto first = hid_transport::hid_exchange_raw(*handles, 2, 0, {}, 50);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "WriteFile timed out after 50ms; HidD_SetOutputReport failed: 16");
  auto second = hid_transport::hid_exchange_raw(*handles, 2, 0, {}, 60000);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "WriteFile failed: 16; HidD_SetOutputReport failed: 16");
  drain(nodes, node);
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
  test_hid::FakeUsbHid box;
  box.node = "hidraw1";
  box.usb_device = "1-3";
  box.vid = 0x2207;
  box.descriptor = test_hid::single_collection_descriptor();
  fake.add(box);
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

}  // namespace
}  // namespace dz::platform
