// A virtual receiver made through /dev/uhid, driven end to end through the
// real hidraw layer: the kernel parses the fixture descriptor, creates the
// hidraw node and its sysfs entries, and the listing, the hub, the HELLO
// probe and the version read run on them unchanged. Build machines have no
// /dev/uhid; there the test reports itself as skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "hid_transport/hid_exchange.hpp"
#include "hid_transport/hid_scan.hpp"
#include "hid_transport/hid_worker.hpp"
#include "hid_transport/raw_exchange.hpp"
#include "platform/hid/hidraw_platform_linux.hpp"
#include "protocol/frame.hpp"
#include "support/hid/reply_frames.hpp"
#include "support/hid/report_descriptors.hpp"

namespace dz::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "DeziZovav uhid receiver";
const std::vector<uint8_t> kInfoPayload = {0x01, 0x02, 0xDE, 0xAD};

// The device side: answers every request frame with a reply on the
// collection the request's length names (64 bytes: COL01, report ID 0x55;
// 1021 bytes: COL03, report ID 0xA5).
class VirtualReceiver {
 public:
  explicit VirtualReceiver(int fd) : fd_(fd) {
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "%s", kName);
    auto descriptor = test_hid::receiver_descriptor({0x55, 0x02, 0xA5, 0x04});
    std::memcpy(ev.u.create2.rd_data, descriptor.data(), descriptor.size());
    ev.u.create2.rd_size = static_cast<uint16_t>(descriptor.size());
    ev.u.create2.bus = 0x03;
    ev.u.create2.vendor = 0x10D6;
    ev.u.create2.product = 0x1234;
    created_ = ::write(fd_, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
    if (created_) responder_ = std::thread([this] { serve(); });
  }
  ~VirtualReceiver() {
    stop_ = true;
    if (responder_.joinable()) responder_.join();
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    (void)!::write(fd_, &ev, sizeof ev);
  }
  bool created() const { return created_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      uhid_event ev{};
      if (::read(fd_, &ev, sizeof ev) <= 0) continue;
      if (ev.type != UHID_OUTPUT || ev.u.output.size < protocol::kFrameSize) continue;
      const uint8_t* request = ev.u.output.data;
      if (request[0] != protocol::kRequestMagic) continue;
      std::vector<uint8_t> payload = request[2] == 1 ? std::vector<uint8_t>{'R', 'Q', '5', '2', 3, 1} : kInfoPayload;
      const auto report = test_hid::reply_report({request, ev.u.output.size}, payload);
      uhid_event reply{};
      reply.type = UHID_INPUT2;
      reply.u.input2.size = static_cast<uint16_t>(report.size());
      std::memcpy(reply.u.input2.data, report.data(), report.size());
      (void)!::write(fd_, &reply, sizeof reply);
    }
  }

  int fd_;
  bool created_ = false;
  std::atomic<bool> stop_{false};
  std::thread responder_;
};

TEST(HidrawUhid, HelloAndVersionReadOnAVirtualReceiver) {
  int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    GTEST_SKIP() << "not run: /dev/uhid is not available here (" << std::strerror(errno)
                 << "); the virtual receiver needs a kernel with uhid and access to it";
  }
  {
    VirtualReceiver device(fd);
    ASSERT_TRUE(device.created()) << std::strerror(errno);

    HidrawPlatform platform = default_hidraw_platform();
    platform.hub = std::make_shared<HidrawHub>();
    std::vector<HidrawCollection> ours;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         ours.size() < 4 && std::chrono::steady_clock::now() < deadline;) {
      ours.clear();
      for (auto& c : list_hidraw_collections(platform.where)) {
        if (c.info.product == kName) ours.push_back(std::move(c));
      }
      if (ours.size() < 4) std::this_thread::sleep_for(20ms);  // udev creates the node asynchronously
    }
    ASSERT_EQ(ours.size(), 4u);

    auto context = make_hidraw_library(platform)->create_context();
    ASSERT_TRUE(context.has_value());
    auto scanned = hid_transport::scan_hid_devices(**context, "hidraw");
    ASSERT_TRUE(scanned.has_value()) << scanned.error().text();
    std::vector<hid_transport::HidDeviceEntry> entries;
    for (auto& e : *scanned) {
      if (e.product == kName) entries.push_back(e);
    }
    ASSERT_EQ(entries.size(), 4u);
    // COL01 and COL03 answer (their reply IDs are theirs); COL02 and COL04 do not.
    EXPECT_TRUE(entries[0].protocol_ok);
    EXPECT_EQ(entries[0].hello, "RQ52 v3 RX");
    EXPECT_FALSE(entries[1].protocol_ok);
    EXPECT_TRUE(entries[2].protocol_ok);
    EXPECT_FALSE(entries[3].protocol_ok);

    // The version read on the 64-byte path and on the long-report path.
    auto opened = hid_transport::hid_open_path(**context, "hidraw", entries[0].path);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    auto info = hid_transport::hid_exchange(*opened, 2, 0, {}, 900, 64, 64);
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(info->payload, kInfoPayload);

    auto raw = make_hidraw_raw_hid(platform);
    auto handles = hid_transport::open_raw_hid_handles(*raw, entries[2].path, 1021, 1021);
    ASSERT_TRUE(handles.has_value()) << handles.error();
    auto long_info = hid_transport::hid_exchange_raw(*handles, 2, 0, {}, 900);
    ASSERT_TRUE(long_info.has_value()) << long_info.error();
    EXPECT_EQ(long_info->payload, kInfoPayload);

    // The node by its own path: its opened descriptor tells its ids, and it is the family's.
    auto whole = (*context)->open_path(ours[0].node.string());
    EXPECT_TRUE(whole.has_value()) << whole.error();
  }
  ::close(fd);
}

}  // namespace
}  // namespace dz::platform
