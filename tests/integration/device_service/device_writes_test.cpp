// RF pairing, the serial number and the upgrade state.
#include "device_service/device_operations.hpp"
#include "family_fixture.hpp"

namespace dz::device_service::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Exercises the operations that change a device, RF pairing and the serial number, along with the
// upgrade-state read. Pairing is checked at three levels: the exact payload sent, the state the
// simulated device reaches afterwards, and the log line naming the attempt count and answering
// path. The helpers keep retries short enough to test, reduce the receiver to two collections so
// that attempts can be counted, and separate pairing frames from other settings sent with the same
// command. A successful pairing call means the order was accepted; the slot itself may become
// paired later.
class DeviceWritesTest : public FamilyTest {
 protected:
  static Timings quick_pairing() {
    auto t = fast_timings();
    // Start and stop have separate timings, so both sets are shortened. A 40ms pause inside a
    // 300ms deadline leaves room for several attempts when the device refuses at once.
    t.rf_pair_request_ms = t.rf_pair_stop_request_ms = 60;
    t.rf_pair_deadline = t.rf_pair_stop_deadline = 300ms;
    t.rf_pair_pause = t.rf_pair_stop_pause = 40ms;
    return t;
  }

  // A receiver with only its two frame collections, so one pass over the
  // candidates is quick.
  static DeviceModel lean_receiver_usb() {
    auto usb = DeviceModel::receiver();
    // Leaves COL01 and COL03, so one attempt on a refusing device costs exactly two frames.
    std::erase_if(usb.collections, [](const auto& c) { return c.number == 2 || c.number == 4; });
    return usb;
  }

  // Every RF pairing frame the device received.
  std::vector<sim::SimRequest> pair_requests(const sim::SimDevice& device) const {
    std::vector<sim::SimRequest> out;
    // requests_of returns a fresh copy, so moving entries out of it leaves the device's own record
    // intact.
    for (auto& r : requests_of(device, 6)) {
      // Command 6 also carries the serial number; the first two payload bytes tell the settings
      // apart, and shorter payloads are skipped before indexing.
      if (r.payload.size() >= 2 && r.payload[0] == 0x20 && r.payload[1] == 0x01) out.push_back(std::move(r));
    }
    return out;
  }
};

TEST_F(DeviceWritesTest, StartPairsTheSlotAfterTheReceiversDelay) {
  auto model = demo_receiver();
  // Index 2 is slot 3. The 100ms delay lets the call return before the pairing takes effect.
  model.slots[2].in_range = true;
  model.pairing_delay_ms = 100;
  auto rx = plug(DeviceModel::receiver(), model);
  auto result = rf_pair_control_job(rx->path(1), 1, 1, 3, false, quick_pairing());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (RfPairResult{1, 1, 3, false}));
  const auto sent = pair_requests(*rx);
  ASSERT_EQ(sent.size(), 1u);
  // After the two identifying bytes comes the length 3, then action 1, slot 3 and clear_first 0.
  EXPECT_EQ(sent[0].payload, (Bytes{0x20, 0x01, 0x03, 0x01, 0x03, 0x00}));
  EXPECT_EQ(sent[0].target, 1);
  EXPECT_EQ(new_log_lines(), (std::vector<std::string>{"[rf_pair] requested_path=" + short_path(rx->path(1)) +
                                                       " actual_path=" + short_path(rx->path(3)) +
                                                       " target=1 action=1 slot=3 clear_first=false attempts=1 "
                                                       "result=ok"}));
  // The size is tested before the third entry is read, because a failed or short read must count
  // as "not yet" and be polled again.
  ASSERT_TRUE(eventually([&] {
    auto pairs = get_pair_info(rx->path(1), fast_timings());
    return pairs && pairs->size() == 4 && (*pairs)[2].paired && (*pairs)[2].accessCode.has_value();
  }));
}

TEST_F(DeviceWritesTest, ASlotPairsOnlyWithATransmitterInPairingMode) {
  auto model = demo_receiver();
  model.pairing_delay_ms = 0;  // a pairing that could happen is seen by the next look
  // Plugged by hand instead of through plug(), which keeps only the latest model in family; this
  // test needs both models at once.
  auto rx_usb = sim->plug(DeviceModel::receiver());
  auto rx = sim::attach_family_device(*rx_usb, model);
  auto tx_model = FamilyDeviceModel::transmitter(2);
  tx_model.self.identity.version_name = "TX V2.0.2";
  auto tx_usb = sim->plug(DeviceModel::transmitter(1));
  auto tx = sim::attach_family_device(*tx_usb, tx_model);

  // Slot 3 pairing with no transmitter in pairing mode: nothing pairs.
  ASSERT_TRUE(rf_pair_control_job(rx_usb->path(1), 1, 1, 3, false, quick_pairing()));
  // The first look is discarded: with no delay, a pairing that was due would have taken place by
  // the second one.
  rx->snapshot();
  EXPECT_FALSE(rx->snapshot().slots[2].paired);

  // The transmitter on USB enters pairing mode while the window is open.
  ASSERT_TRUE(rf_pair_control_job(tx_usb->path(1), 2, 1, 0, true, quick_pairing()));
  ASSERT_TRUE(eventually([&] { return rx->snapshot().slots[2].paired; }));
  const auto slot = rx->snapshot().slots[2];
  EXPECT_TRUE(slot.tx.online);
  EXPECT_EQ(slot.tx.identity.version_name, std::optional<std::string>("TX V2.0.2"));
  // Both ends must hold the same access code, and the slot takes over the transmitter's identity,
  // not just a paired flag.
  EXPECT_EQ(tx->snapshot().rf_access_code, std::optional<uint32_t>(slot.access_code));

  // A stopped receiver no longer takes a transmitter that enters pairing mode.
  ASSERT_TRUE(rf_pair_control_job(rx_usb->path(1), 1, 1, 4, false, quick_pairing()));
  // Action 2 stops pairing and names slot 0, although the window was opened for slot 4.
  ASSERT_TRUE(rf_pair_control_job(rx_usb->path(1), 1, 2, 0, false, quick_pairing()));
  ASSERT_TRUE(rf_pair_control_job(tx_usb->path(1), 2, 1, 0, true, quick_pairing()));
  rx->snapshot();
  EXPECT_FALSE(rx->snapshot().slots[3].paired);
}

TEST_F(DeviceWritesTest, BadRequestsAreRefusedBeforeAnythingIsSent) {
  auto rx = plug(DeviceModel::receiver(), demo_receiver());
  // Action 5 and slot 7 are both out of range; the action is checked first, so its message wins.
  // Action 0 is refused too, and slot 5 lies just past the last slot.
  EXPECT_EQ(rf_pair_control(rx->path(1), 1, 5, 7, false, quick_pairing()).error(), "bad rf pair action");
  EXPECT_EQ(rf_pair_control(rx->path(1), 1, 0, 1, false, quick_pairing()).error(), "bad rf pair action");
  EXPECT_EQ(rf_pair_control(rx->path(1), 1, 1, 5, false, quick_pairing()).error(), "bad rf pair slot");
  // The guard comes first: a busy path answers busy even for a bad request.
  auto held = DeviceCommandGuard::acquire(rx->path(1), "read device tree");
  auto t = quick_pairing();
  // A short give-up time keeps the wait on the held path to about 50ms.
  t.guard.give_up = 50ms;
  EXPECT_EQ(rf_pair_control(rx->path(1), 1, 9, 9, false, t).error(), "rf pair control busy, skipped duplicate request");
  EXPECT_TRUE(pair_requests(*rx).empty());
}

TEST_F(DeviceWritesTest, RefusingDeviceIsRetriedUntilTheDeadline) {
  auto rx = plug(lean_receiver_usb(), demo_receiver());
  sim::FaultScript busy;
  busy.device_error = 7;
  // Both remaining collections refuse, so no candidate can end the retry loop early.
  for (uint8_t c : {1, 3}) rx->set_faults(c, busy);
  auto t = quick_pairing();
  // With a 300ms deadline, a 250ms pause still allows a second attempt at about 250ms, and makes
  // the gap between attempts easy to measure.
  t.rf_pair_stop_pause = 250ms;
  const auto started = std::chrono::steady_clock::now();
  auto result = rf_pair_control(rx->path(1), 1, 2, 0, false, t);
  ASSERT_FALSE(result);
  EXPECT_GE(std::chrono::steady_clock::now() - started, t.rf_pair_stop_deadline);
  // Each attempt reaches both collections.
  const size_t attempts = pair_requests(*rx).size() / 2;
  ASSERT_GE(attempts, 2u);
  // An odd count would mean that an attempt stopped after one collection, making the division
  // above wrong.
  EXPECT_EQ(pair_requests(*rx).size() % 2, 0u);
  // Each attempt begins on COL03, at least the pause after the one before.
  std::vector<std::chrono::steady_clock::time_point> firsts;
  // COL03 traffic is recorded as raw writes. The third byte is the command, so matching 6 leaves
  // out handshakes sent on the same path.
  for (const auto& c : sim->calls_of(sim::CallKind::RawWrite)) {
    if (c.path == rx->path(3) && c.data.size() >= 3 && c.data[2] == 6) firsts.push_back(c.at);
  }
  ASSERT_EQ(firsts.size(), attempts);
  for (size_t k = 1; k < firsts.size(); ++k) EXPECT_GE(firsts[k] - firsts[k - 1], t.rf_pair_stop_pause);
  const std::string prefix = "rf pair control failed after " + std::to_string(attempts) + " attempts: " +
                             short_path(rx->path(3)) + ": hid worker error: device returned error 7; ";
  EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
  // Only the last attempt's failures: each answering collection once.
  size_t refusals = 0;
  // Moving on by one character after each hit keeps find from returning the same match again; the
  // loop ends at npos.
  for (size_t at = 0; (at = result.error().find("device returned error 7", at)) != std::string::npos; ++at) ++refusals;
  EXPECT_EQ(refusals, 2u);
  // Unlike a failed tree read, a failed pairing order leaves no line in the log.
  EXPECT_TRUE(new_log_lines().empty());
}

TEST_F(DeviceWritesTest, StartAnsweredOnTheSecondAttemptLogsTheAnsweringPath) {
  auto rx = plug(lean_receiver_usb(), demo_receiver());
  // The receiver refuses the first pass over its two collections.
  auto inner = *rx->handler(6);
  // A shared counter lets the handler count through a const capture, and copies of the handler
  // would still count together.
  auto refused = std::make_shared<int>(0);
  rx->set_handler(6, [inner, refused](const sim::SimRequest& request, sim::SimDevice& d) {
    // Requests 0 and 1 are the first pass over COL03 and COL01. Request 2 reaches the real handler
    // on COL03, which is why the log expects attempts=2.
    if ((*refused)++ < 2) return sim::SimReply::error(sim::kDeviceErrorBusy);
    return inner(request, d);
  });
  auto result = rf_pair_control(rx->path(1), 1, 1, 0, true, quick_pairing());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(new_log_lines(), (std::vector<std::string>{"[rf_pair] requested_path=" + short_path(rx->path(1)) +
                                                       " actual_path=" + short_path(rx->path(3)) +
                                                       " target=1 action=1 slot=0 clear_first=true attempts=2 "
                                                       "result=ok"}));
}

// A transmitter on USB answers as target 2 whichever slot it holds behind a
// receiver, so the page's orders and reads at target 2 reach it.
TEST_F(DeviceWritesTest, TransmitterOnUsbAnswersAsTargetTwoWhateverItsSlot) {
  auto model = FamilyDeviceModel::transmitter(4);
  model.self.identity.version_code = 0x010203;
  auto tx = plug(DeviceModel::transmitter(3), model);
  auto started = rf_pair_control(tx->path(1), 2, 1, 0, true, quick_pairing());
  ASSERT_TRUE(started) << started.error();
  // One frame proves that the first candidate accepted target 2, with no retry under another
  // number.
  EXPECT_EQ(pair_requests(*tx).size(), 1u);
  auto info = read_device_version(tx->path(1), 2, fast_timings());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->versionDisplay, "V1.2.3");
  EXPECT_EQ(info->source, "rq52");
}

TEST_F(DeviceWritesTest, SerialNumberIsCutToSixteenBytes) {
  auto rx = plug(DeviceModel::receiver(), demo_receiver());
  // Eighteen letters go in; A to P are the sixteen that fit, and Q and R are dropped without an
  // error.
  ASSERT_TRUE(set_sn_job(rx->path(1), "ABCDEFGHIJKLMNOPQR", fast_timings()));
  auto writes = requests_of(*rx, 6);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].target, 0);
  // The frame leaves on the requested COL01; unlike pairing, writing a serial number does not move
  // to COL03.
  EXPECT_EQ(writes[0].collection, 1);
  // The third byte is the length of the text that follows, 0x10 for sixteen bytes.
  Bytes expected{0x01, 0x00, 0x10};
  for (char c = 'A'; c <= 'P'; ++c) expected.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(writes[0].payload, expected);
  EXPECT_EQ(family->snapshot().self.identity.sn, "ABCDEFGHIJKLMNOP");

  ASSERT_TRUE(set_sn(rx->path(1), "", fast_timings()));
  // An empty serial number is still sent, as a zero length with no text.
  EXPECT_EQ(requests_of(*rx, 6).back().payload, (Bytes{0x01, 0x00, 0x00}));
  // A character that would straddle the cut is left out whole.
  ASSERT_TRUE(set_sn(rx->path(1), "RQ52-0000000-序号", fast_timings()));
  // The limit counts UTF-8 bytes: thirteen ASCII characters plus three bytes for the first Chinese
  // character make exactly sixteen, and the second one lies beyond.
  EXPECT_EQ(family->snapshot().self.identity.sn, "RQ52-0000000-序");

  // COL02 gives no answer, and the bare "timeout" without a path list shows that no other
  // collection was tried.
  EXPECT_EQ(set_sn(rx->path(2), "X", fast_timings()).error(), "timeout");
}

TEST_F(DeviceWritesTest, UpgradeStateOfTheReceiverAndARelayedTarget) {
  auto model = demo_receiver();
  sim::UpgradeStateReport relayed;
  relayed.target = 2;
  relayed.phase = 1;
  relayed.progress = 40;
  relayed.elapsed_ms = 1500;
  relayed.timeout_ms = 60000;
  relayed.tx_online_map = 0x01;
  relayed.length = 13;
  // The first slot is target 2, so its report is reached through the receiver, while the
  // receiver's own state below is target 1.
  model.slots[0].tx.upgrade_state = relayed;
  model.self.upgrade_state = sim::UpgradeStateReport{.phase = 3, .legacy = true};
  auto rx = plug(DeviceModel::receiver(), model);
  auto tx1 = get_upgrade_state_job(rx->path(1), 2, fast_timings());
  ASSERT_TRUE(tx1) << tx1.error();
  // With a report length of 13, the fields after txOnlineMap come back as null, so a reader can
  // tell "not reported" from zero.
  EXPECT_EQ(to_compact(to_json(*tx1)),
            R"({"target":2,"phase":1,"progress":40,"message":"receiving","elapsedMs":1500,"timeoutMs":60000,)"
            R"("txOnlineMap":1,"targetMap":null,"successMap":null,"failMap":null,"errorCode":null,"source":"rq52"})");
  auto own = get_upgrade_state_job(rx->path(1), 1, fast_timings());
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->phase, 3);
  EXPECT_EQ(own->message, "idle");
  // The source field tells the older report form from the current one; here phase 3 reads as idle.
  EXPECT_EQ(own->source, "legacy");
  auto away = get_upgrade_state(rx->path(1), 3, fast_timings());
  ASSERT_FALSE(away);
  // TX2 is away, so the receiver answers with device error 6. The text starts directly with the
  // first candidate's path, without the prefix a version read adds.
  EXPECT_TRUE(away.error().starts_with(short_path(rx->path(3)) + ": hid worker error: device returned error 6; "))
      << away.error();
}

}  // namespace
}  // namespace dz::device_service::testing
