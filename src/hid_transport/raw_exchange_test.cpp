/*
 * Drives the raw exchange against a simulated receiver and checks the replies, the exact failure
 * texts and the calls the simulator recorded. The fixture opens a fresh pair of handles for each
 * exchange, while faults set on the device beforehand decide which step fails. Report lengths are
 * passed in by each test, so they can be made to disagree with the collection in use.
 */
#include "hid_transport/raw_exchange.hpp"

#include <gtest/gtest.h>

#include "sim/simulator.hpp"

namespace dz::hid_transport {
namespace {

using sim::CallKind;
using sim::CollectionSpec;
using sim::FaultScript;
using sim::SimReply;

constexpr uint8_t kCapture = 0x0C;

// A receiver on a local simulator, driven straight through raw handles.
struct RawFixture {
  // Collections 5 and 6 differ in report length, 64 against 63, which puts one on each side of the
  // 64-byte frame size. They are added before the model is plugged in.
  RawFixture() {
    auto model = sim::DeviceModel::receiver();
    model.collections.push_back(CollectionSpec{5, 0xFF00, 1, 64, 64, true});
    model.collections.push_back(CollectionSpec{6, 0xFF00, 1, 63, 63, true});
    rx = sim.plug(model);
    rx->set_handler(kCapture, [](const sim::SimRequest&, sim::SimDevice&) { return SimReply::ok({9, 8, 7}); });
    raw = sim.raw_hid();
  }

  // The handles are local, so both are closed by the time the result is returned. The open-handle
  // checks in the tests rely on this.
  Result<protocol::HidResponse> exchange(uint8_t collection, int32_t timeout_ms, size_t in = 1021,
                                         size_t out = 1021) {
    auto handles = open_raw_hid_handles(*raw, rx->path(collection), in, out);
    if (!handles) return Err(handles.error());
    return hid_exchange_raw(*handles, kCapture, 0, {}, timeout_ms);
  }

  // Declared first and so destroyed last, after the device and the raw backend obtained from it.
  sim::Simulator sim;
  std::shared_ptr<sim::SimDevice> rx;
  std::shared_ptr<platform::RawHid> raw;
};

// The write hangs for its 30 ms, is cancelled, and the exchange still succeeds through the
// fallback.
TEST(RawExchange, HangingWriteIsCancelledAndTheOutputReportCarriesOn) {
  RawFixture f;
  f.rx->set_faults(3, FaultScript{.raw_write_hangs = true});
  auto r = f.exchange(3, 30);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->payload, (std::vector<uint8_t>{9, 8, 7}));
  auto calls = f.sim.calls();
  // Kinds are kept in call order, so a position found here is also an index into `calls`.
  std::vector<CallKind> kinds;
  for (const auto& c : calls) kinds.push_back(c.kind);
  // The cancelled write has finished before the output report is sent.
  auto cancel = std::find(kinds.begin(), kinds.end(), CallKind::RawCancel);
  auto output = std::find(kinds.begin(), kinds.end(), CallKind::SetOutputReport);
  ASSERT_NE(cancel, kinds.end());
  ASSERT_NE(output, kinds.end());
  EXPECT_LT(cancel, output);
  EXPECT_EQ(calls[output - kinds.begin()].data.size(), 1021u);
  EXPECT_EQ(f.sim.calls_of(CallKind::RawWrite).at(0).timeout_ms, 30);
}

// Each row pairs a fault or a length mismatch with the full text expected. Where both ways of
// sending fail, the text joins the two failures with a semicolon.
TEST(RawExchange, FailureTexts) {
  struct Case {
    uint8_t collection;
    FaultScript faults;
    size_t in, out;
    std::string text;
  } cases[] = {
      {3, FaultScript{.raw_write_hangs = true, .output_report_error = 87}, 1021, 1021,
       "WriteFile timed out after 20ms; HidD_SetOutputReport failed: 87"},
      {3, FaultScript{.raw_write_complete_error = 31, .output_report_error = 1167}, 1021, 1021,
       "GetOverlappedResult failed: 31; HidD_SetOutputReport failed: 1167"},
      {3, FaultScript{.device_error = 9}, 1021, 1021, "device returned error 9"},
      {3, FaultScript{.silent = true}, 1021, 1021, "timeout"},
      {3, FaultScript{.silent = true, .stale = {.bad_crc = 1}}, 1021, 1021,
       "timeout waiting matching response after stale frames: bad crc"},
      {6, FaultScript{}, 63, 63, "report too large 64/63"},
      {5, FaultScript{}, 63, 64, "read buffer length mismatch 64/63"},
      // A read buffer shorter than the device's input report is refused by the device.
      {3, FaultScript{}, 64, 1021, "ReadFile failed: 1784"},
      // A write of the wrong length, and its output report, are refused.
      {3, FaultScript{}, 1021, 64, "WriteFile failed: 87; HidD_SetOutputReport failed: 87"},
  };
  for (const auto& c : cases) {
    // A new fixture for each row keeps faults and recorded calls from reaching the next one.
    RawFixture f;
    f.rx->set_faults(c.collection, c.faults);
    auto r = f.exchange(c.collection, 20, c.in, c.out);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(f.sim.open_handles(), 0);
  }
}

TEST(RawExchange, ShortReportsAndLengthChecks) {
  RawFixture f;
  // Output length 64: the 64 frame bytes as they are.
  ASSERT_TRUE(f.exchange(5, 200, 64, 64));
  auto writes = f.sim.calls_of(CallKind::RawWrite);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].data.size(), 64u);

  // Input length 63 fails before any read.
  f.sim.clear_calls();
  // The request has already been written when the input length is checked, hence one write and no
  // read below.
  EXPECT_EQ(f.exchange(5, 200, 63, 64).error(), "read buffer length mismatch 64/63");
  EXPECT_TRUE(f.sim.calls_of(CallKind::RawRead).empty());
  EXPECT_EQ(f.sim.calls_of(CallKind::RawWrite).size(), 1u);
}

TEST(RawExchange, OpenFailures) {
  RawFixture f;
  // One open succeeds and the next fails with 5, so the failure falls on the write handle.
  f.rx->set_faults(3, FaultScript{.raw_open_error = 5, .raw_opens_before_error = 1});
  auto handles = open_raw_hid_handles(*f.raw, f.rx->path(3), 1021, 1021);
  ASSERT_FALSE(handles);
  EXPECT_EQ(handles.error(), "CreateFileW write failed: 5");
  EXPECT_EQ(f.sim.open_handles(), 0);  // the read handle was closed
  EXPECT_EQ(open_raw_hid_handles(*f.raw, "\\\\?\\hid#nothing", 1021, 1021).error(), "CreateFileW read failed: 2");
}

}  // namespace
}  // namespace dz::hid_transport
