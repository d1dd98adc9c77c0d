/*
 * Runs hid_request and hid_exchange against a simulated receiver and checks results, error texts
 * and the recorded calls. A test usually scripts faults for one collection, clears the call log,
 * makes the request and then looks at what was opened, written and read. Most cases loop over
 * kPaths so that the library path and the raw path are held to the same behaviour apart from their
 * error prefixes. The last test checks the timeout arithmetic without a device.
 */
#include "hid_transport/hid_exchange.hpp"

#include <gtest/gtest.h>

#include <climits>

#include <fmt/format.h>

#include "hid_transport/hid_paths.hpp"
#include "hid_transport/reply_matcher.hpp"
#include "sim/sim_fixture.hpp"

namespace dz::hid_transport {
namespace {

using namespace std::chrono_literals;
using sim::CallKind;
using sim::FaultScript;
using sim::SimReply;
using sim::StaleFrames;

constexpr uint8_t kStatus = 4;

class ExchangeTest : public sim::SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    rx = plug_receiver();
    // The last payload byte depends on the target, so a request for target 2 answers 52 and shows
    // that the target reached the device.
    rx->set_handler(kStatus, [](const sim::SimRequest& r, sim::SimDevice&) {
      return SimReply::ok({0x10, 0x00, 0x01, static_cast<uint8_t>(50 + r.target)});
    });
  }
  // Sequences are taken inside the exchange, so tests learn them from the request the device
  // received. At least one request must have arrived, since back() needs a non-empty list.
  uint8_t last_sequence() const { return rx->requests().back().sequence; }

  // Calls of the exchange itself: those from the last open on, past the scan
  // that a path outside collections 3 and 4 costs (its HELLO probes write and
  // read too).
  std::vector<sim::CallRecord> exchange_calls(CallKind kind) const {
    auto all = sim->calls();
    // It stays at the clock's zero when no Open was recorded, as on raw handles, and then no call
    // is dropped for its time.
    std::chrono::steady_clock::time_point scan_end{};
    for (const auto& c : all) {
      if (c.kind == CallKind::Open) scan_end = std::max(scan_end, c.at);
    }
    std::vector<sim::CallRecord> out;
    for (const auto& c : all) {
      // The comparison includes equality, so a call with the same time stamp as the open still
      // counts.
      if (c.kind == kind && c.at >= scan_end) out.push_back(c);
    }
    return out;
  }

  std::shared_ptr<sim::SimDevice> rx;
};

// Both report paths: COL01 with 64-byte reports through the HID library, and
// COL03 with 1021-byte reports on raw handles.
struct PathCase {
  uint8_t collection;
  // The raw path has the worker prefix because hid_request wraps its failures with
  // HidError::worker.
  const char* error_prefix;  // how a device error reads on that path
};
const PathCase kPaths[] = {{1, "protocol error: "}, {3, "hid worker error: "}};

// The counts add up to the limit: 4 + 4 + 3 + 2 + 2 + 1 = 16, with each kind of stale frame
// present at least once.
StaleFrames sixteen_stale() {
  return StaleFrames{.other_target = 4, .wrong_sequence = 4, .wrong_command = 3, .not_response = 2, .bad_crc = 2,
                     .bad_magic = 1};
}

TEST_F(ExchangeTest, SixteenStaleFramesArePassedOverTheSeventeenthEndsTheExchange) {
  for (const auto& p : kPaths) {
    rx->set_faults(p.collection, FaultScript{.commands = {kStatus}, .stale = sixteen_stale()});
    auto ok = hid_request(rx->path(p.collection), kStatus, 2, {}, 500);
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->payload, (std::vector<uint8_t>{0x10, 0x00, 0x01, 52}));
    EXPECT_EQ(ok->target, 2);

    auto seventeen = sixteen_stale();
    // One more bad-magic frame raises the total from 16 to 17, the first count that is refused.
    seventeen.bad_magic = 2;
    rx->set_faults(p.collection, FaultScript{.commands = {kStatus}, .stale = seventeen});
    auto failed = hid_request(rx->path(p.collection), kStatus, 2, {}, 500);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(),
              fmt::format("hid worker error: too many stale HID responses while waiting cmd=0x04 seq={}",
                          last_sequence()));
  }
}

TEST_F(ExchangeTest, ReplyForAnotherTargetIsStaleUntilTheTimeOut) {
  for (const auto& p : kPaths) {
    // The reply carries target 3 while the request asks for 2. No match ever comes, so the
    // exchange runs to its deadline, and 40 ms keeps that wait short.
    rx->set_faults(p.collection, FaultScript{.commands = {kStatus}, .reply_target = 3});
    auto r = hid_request(rx->path(p.collection), kStatus, 2, {}, 40);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "hid worker error: timeout waiting matching response after stale frames: unexpected response");
  }
}

TEST_F(ExchangeTest, DeviceErrorEndsAtOnceOnBothPaths) {
  for (const auto& p : kPaths) {
    rx->set_faults(p.collection, FaultScript{.commands = {kStatus}, .device_error = 7});
    // Without this, the reads of the previous round would be counted too.
    sim->clear_calls();
    auto r = hid_request(rx->path(p.collection), kStatus, 0, {}, 5000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::string(p.error_prefix) + "device returned error 7");
    auto reads = exchange_calls(p.collection == 1 ? CallKind::Read : CallKind::RawRead);
    EXPECT_EQ(reads.size(), 1u);  // no further reads
  }
  // The error code can be queried on the library path, where the protocol error is kept as such;
  // the raw path rebuilds it as a worker error.
  rx->set_faults(1, FaultScript{.commands = {kStatus}, .device_error = 5});
  auto r = hid_request(rx->path(1), kStatus, 0, {}, 500);
  EXPECT_TRUE(r.error().is_device_error(5));
}

TEST_F(ExchangeTest, TimeOutsOfZeroAndBelowWaitOneMillisecond) {
  for (const auto& p : kPaths) {
    // Zero, a small negative and the lowest int32 value all have to end at the same 1 ms minimum.
    for (int32_t timeout : {0, -5, INT32_MIN}) {
      rx->set_faults(p.collection, FaultScript{.commands = {kStatus}, .silent = true});
      sim->clear_calls();
      auto r = hid_request(rx->path(p.collection), kStatus, 0, {}, timeout);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), p.collection == 1 ? "timeout" : "hid worker error: timeout");
      auto reads = exchange_calls(p.collection == 1 ? CallKind::Read : CallKind::RawRead);
      ASSERT_FALSE(reads.empty());
      // Later reads are covered as well: with less than a millisecond left, the wait is still
      // rounded up to 1.
      for (const auto& read : reads) EXPECT_EQ(read.timeout_ms, 1);
      if (p.collection == 3) {
        // The raw write gets the raised timeout too, not the caller's zero or negative value.
        EXPECT_EQ(sim->calls_of(CallKind::RawWrite).at(0).timeout_ms, 1);
      }
    }
  }
}

TEST_F(ExchangeTest, ReportLengthsOfAPath) {
  // This device has usage page 0xFF82 on collection 1, so its path number does not settle the
  // length and the scan has to. Its own instance text keeps its path apart from that of rx.
  auto vendor = sim::DeviceModel::receiver();
  vendor.instance = "7&55555555&0";
  vendor.collections = {sim::CollectionSpec{1, 0xFF82, 1, 1021, 1021, true}};
  auto legacy = sim->plug(vendor);

  sim->clear_calls();
  EXPECT_EQ(report_lengths_for_path(rx->path(4)), (ReportLengths{1021, 1021}));
  EXPECT_EQ(report_lengths_for_path(rx->path(3)), (ReportLengths{1021, 1021}));
  EXPECT_TRUE(sim->calls_of(CallKind::Enumerate).empty());  // no scan for collections 3 and 4

  EXPECT_EQ(report_lengths_for_path(legacy->path(1)), (ReportLengths{1021, 1021}));
  EXPECT_EQ(report_lengths_for_path(rx->path(1)), (ReportLengths{64, 64}));
  // No plugged device has this path, so the scan succeeds without a match and the length stays at
  // 64.
  EXPECT_EQ(report_lengths_for_path("\\\\?\\hid#vid_10d6&pid_1234&mi_00&col02#none&0001#{g}"),
            (ReportLengths{64, 64}));
  // One scan for each of the three lookups above: the answer is not remembered between calls.
  EXPECT_EQ(sim->calls_of(CallKind::Enumerate).size(), 3u);
  // With the scan failing, even the 0xFF82 interface, which gave 1021 a moment ago, falls back to
  // 64.
  sim->set_enumerate_error("broken");
  EXPECT_EQ(report_lengths_for_path(legacy->path(1)), (ReportLengths{64, 64}));

  // The 0xFF82 interface is driven with long reports on raw handles.
  sim->set_enumerate_error(std::nullopt);
  legacy->set_handler(kStatus, [](const sim::SimRequest&, sim::SimDevice&) { return SimReply::ok({1}); });
  sim->clear_calls();
  // Here the long reports come from the usage page alone, which shows that hid_request acts on the
  // scan's answer.
  EXPECT_TRUE(hid_request(legacy->path(1), kStatus, 0, {}, 500));
  auto writes = sim->calls_of(CallKind::RawWrite);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].data.size(), 1021u);
}

TEST_F(ExchangeTest, WhatIsWrittenOnEachPathAndEverythingIsClosed) {
  const std::vector<uint8_t> payload = {0x01, 0x00, 0x02, 0xAB, 0xCD};
  sim->clear_calls();
  ASSERT_TRUE(hid_request(rx->path(1), kStatus, 1, payload, 500));
  // Collection 1 triggers a scan whose probes write too, so the filtered list is needed to find
  // the single request.
  auto w = exchange_calls(CallKind::Write);
  ASSERT_EQ(w.size(), 1u);
  ASSERT_EQ(w[0].data.size(), 64u);
  auto expected = *protocol::build_request_frame_with_sequence(last_sequence(), kStatus, 1, payload);
  // The short report is exactly the frame, with nothing before or after it.
  EXPECT_EQ(w[0].data, std::vector<uint8_t>(expected.begin(), expected.end()));

  sim->clear_calls();
  ASSERT_TRUE(hid_request(rx->path(3), kStatus, 1, payload, 500));
  auto raw = sim->calls_of(CallKind::RawWrite);
  ASSERT_EQ(raw.size(), 1u);
  ASSERT_EQ(raw[0].data.size(), 1021u);
  auto frame = *protocol::build_request_frame_with_sequence(last_sequence(), kStatus, 1, payload);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), raw[0].data.begin()));
  // The frame fills the first 64 bytes and the other 957 are zero padding.
  EXPECT_TRUE(std::all_of(raw[0].data.begin() + 64, raw[0].data.end(), [](uint8_t b) { return b == 0; }));
  // One handle is for reading and one for writing, so two opens need two closes.
  EXPECT_EQ(sim->calls_of(CallKind::RawOpen).size(), 2u);
  EXPECT_EQ(sim->calls_of(CallKind::RawClose).size(), 2u);
  EXPECT_EQ(sim->open_handles(), 0);
}

TEST_F(ExchangeTest, FailuresOfEachStepOnBothPaths) {
  // A payload of 55 bytes is refused while the frame is built, before anything is written.
  std::vector<uint8_t> too_big(55);
  EXPECT_EQ(hid_request(rx->path(1), kStatus, 0, too_big, 100).error().text(), "protocol error: payload too large");
  EXPECT_EQ(hid_request(rx->path(3), kStatus, 0, too_big, 100).error().text(), "hid worker error: payload too large");

  // The rows follow the steps of an exchange: open, write and read through the library, then the
  // read handle, the write handle, write and read on raw handles. Letting one raw open succeed
  // first makes the write handle fail while the read handle is already open. The row with two
  // error codes shows that both write attempts are named in the text.
  struct Case {
    uint8_t collection;
    FaultScript faults;
    std::string text;
  } cases[] = {
      {1, FaultScript{.open_error = "access denied"}, "hidapi error: access denied"},
      {1, FaultScript{.write_error = "write stalled"}, "hidapi error: write stalled"},
      {1, FaultScript{.read_error = "read stalled"}, "hidapi error: read stalled"},
      {3, FaultScript{.raw_open_error = 5}, "hid worker error: CreateFileW read failed: 5"},
      {3, FaultScript{.raw_open_error = 32, .raw_opens_before_error = 1}, "hid worker error: CreateFileW write failed: 32"},
      {3, FaultScript{.raw_write_error = 31, .output_report_error = 1167},
       "hid worker error: WriteFile failed: 31; HidD_SetOutputReport failed: 1167"},
      {3, FaultScript{.raw_read_error = 6}, "hid worker error: ReadFile failed: 6"},
  };
  for (const auto& c : cases) {
    rx->set_faults(c.collection, c.faults);
    auto r = hid_request(rx->path(c.collection), kStatus, 0, {}, 100);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
    // Every failure must release what was opened before it, including a lone read handle.
    EXPECT_EQ(sim->open_handles(), 0) << c.text;
  }

  // Collection 3 needs no scan, so a device that is gone is first noticed when the read handle is
  // opened.
  sim->unplug(rx);
  EXPECT_EQ(hid_request(rx->path(3), kStatus, 0, {}, 100).error().text(), "hid worker error: CreateFileW read failed: 2");
}

TEST_F(ExchangeTest, LateReplyIsAStaleFrameForTheNextExchangeOnTheSameDevice) {
  // The 60 ms delay outlasts the first exchange's 5 ms, so its reply arrives while the second
  // exchange is waiting.
  rx->set_faults(1, FaultScript{.commands = {kStatus}, .reply_delay_ms = 60});
  auto device = hid_worker_open(rx->path(1));
  ASSERT_TRUE(device);
  // hid_exchange is called directly because hid_request would close the device between the two
  // requests.
  auto first = hid_exchange(*device, kStatus, 0, {}, 5, 64, 64);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), HidError::Kind::Timeout);
  auto second = hid_exchange(*device, kStatus, 0, {}, 2000, 64, 64);
  ASSERT_TRUE(second) << second.error().text();
  // A match with the newest request proves that the older reply was not taken for this one.
  EXPECT_EQ(second->sequence, last_sequence());
}

TEST_F(ExchangeTest, LateReplyReachesAHandleOpenedAfterItsRequestAndIsSkipped) {
  // The longer delay leaves time to close the device and open it again before the first reply
  // arrives.
  rx->set_faults(1, FaultScript{.commands = {kStatus}, .reply_delay_ms = 300});
  uint8_t first_sequence = 0;
  {
    auto device = hid_worker_open(rx->path(1));
    ASSERT_TRUE(device);
    auto first = hid_exchange(*device, kStatus, 0, {}, 5, 64, 64);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), HidError::Kind::Timeout);
    first_sequence = last_sequence();
  }  // closed before its reply arrives
  auto device = hid_worker_open(rx->path(1));
  ASSERT_TRUE(device);
  // From here the log holds only calls made after the reopening.
  sim->clear_calls();
  auto second = hid_exchange(*device, kStatus, 0, {}, 5000, 64, 64);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->sequence, last_sequence());
  // The new handle saw the first request's late reply and passed over it.
  auto reads = sim->calls_of(CallKind::Read);
  bool saw_late = false;
  // Byte 3 of a report is compared with the first request's sequence; the size check keeps reads
  // without data from being indexed.
  for (const auto& r : reads) saw_late |= r.data.size() > 3 && r.data[3] == first_sequence;
  EXPECT_TRUE(saw_late);
}

// hid_request would send collection 3 to raw handles, so the library is driven here with explicit
// 1021-byte lengths.
TEST_F(ExchangeTest, LongReportsThroughTheLibraryOnAnOpenedDevice) {
  auto device = hid_worker_open(rx->path(3));
  ASSERT_TRUE(device);
  sim->clear_calls();
  auto r = hid_exchange(*device, kStatus, 0, {}, 500, 1021, 1021);
  ASSERT_TRUE(r) << r.error().text();
  auto w = sim->calls_of(CallKind::Write);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].data.size(), 1021u);
  EXPECT_EQ(sim->calls_of(CallKind::Read).at(0).buffer_length, 1021u);
}

// A fixed `now` is passed in, so the results do not depend on how fast the test runs.
TEST(ReadWait, WholeMillisecondsLeft) {
  auto now = SteadyClock::now();
  // Less than a millisecond rounds up to 1, while 2.7 ms is cut to 2. At or past the deadline
  // there is no wait at all, which ends the read loop.
  EXPECT_EQ(read_wait_ms(now + 400us, now), 1);
  EXPECT_EQ(read_wait_ms(now + 2700us, now), 2);
  EXPECT_EQ(read_wait_ms(now, now), std::nullopt);
  EXPECT_EQ(read_wait_ms(now - 1ms, now), std::nullopt);
  // Thirty days are 2592000000 ms, more than an int holds, so the wait is capped.
  EXPECT_EQ(read_wait_ms(now + std::chrono::hours(24 * 30), now), INT_MAX);
  EXPECT_EQ(effective_timeout_ms(0), 1);
  EXPECT_EQ(effective_timeout_ms(-1), 1);
  EXPECT_EQ(effective_timeout_ms(900), 900);
}

}  // namespace
}  // namespace dz::hid_transport
