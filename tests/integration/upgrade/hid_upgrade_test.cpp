// The HID upgrade end to end against the simulated receiver and its
// transmitters: every road to the device, the device's verdicts, the
// receiver retry, and what the writer does when the link misbehaves.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "sim/call_record.hpp"
#include "sim/screen_device.hpp"
#include "support/firmware/zip_writer.hpp"
#include "upgrade_fixture.hpp"
#include "upgrade_service/legacy_ota_start.hpp"

namespace dz::upgrade::it {
namespace {

using sim::CallKind;
using sim::OtaFault;
using sim::OtaFaultKind;
using sim::OtaPhase;

// Frames sent through the HID library (the 64-byte device frames, HELLO
// included) between the first and the last data report.
int frames_during_data(const std::vector<sim::CallRecord>& calls) {
  // A data report is a raw write whose first byte is 0x41. The empty check comes first because the
  // lambda also sees calls that carry no data, where index 0 would not exist.
  auto is_data = [](const sim::CallRecord& c) { return c.kind == CallKind::RawWrite && !c.data.empty() && c.data[0] == 0x41; };
  auto first = std::find_if(calls.begin(), calls.end(), is_data);
  auto last = std::find_if(calls.rbegin(), calls.rend(), is_data);
  // With no data report at all the answer is -1, not 0, so a test that expects 0 frames also fails
  // when the image was never sent. The return also guards the loop: without a match, last.base()
  // would be calls.begin() while first is calls.end().
  if (first == calls.end()) return -1;
  int n = 0;
  // last is a reverse iterator, so last.base() points one past the last data report and the walk
  // covers both ends. For the calls data, Write, data, Write it counts 1, since the second Write
  // lies after the range.
  for (auto it = first; it != last.base(); ++it) n += it->kind == CallKind::Write ? 1 : 0;
  return n;
}

// The plain case the other tests vary: default 1021-byte COL03, forced request, no faults. Target
// 1 is config.self and lands in record(0); targets 2 and 3 are slots[0] and slots[1] and land in
// record(1) and record(2).
TEST_F(UpgradeTest, ReceiverTakesTheImageOverItsLongCollection) {
  const auto image = image_bytes(40000);
  sim::OtaDeviceConfig config;
  config.self = unit_with(image);
  auto ota = plug_receiver(config);
  auto done = prepare_upgrade(nullptr, request(1, firmware(image)), timings);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->currentVersionDisplay, "未知（强制升级）");
  EXPECT_TRUE(done->forced);
  EXPECT_TRUE(done->upgradePath.starts_with("Legacy HID Col OTA 1020B (")) << done->upgradePath;
  EXPECT_TRUE(done->upgradePath.ends_with(" + Data")) << done->upgradePath;
  auto record = ota->record(0);
  EXPECT_EQ(record.accepted_finishes, 1);
  // At 1020 bytes a packet, 40000 bytes make 39 full packets and 220 bytes more, so the flash may
  // run past the image. The helper accepts that tail only if it is all zeros.
  EXPECT_TRUE(image_then_zeros(record.flash, image));
  EXPECT_EQ(frames_during_data(sim->calls()), 0);
  // The unit is configured without high_speed, so the switch is answered with a rejection. The
  // upgrade must carry on without it, which is why this line is expected in a run that succeeded.
  EXPECT_TRUE(logged("[ota] legacy high-speed switch rejected: status=0x02"));
  EXPECT_TRUE(logged("[ota] legacy ota retained RX data reader for data transfer:"));
}

TEST_F(UpgradeTest, ReceiverComesBackFromItsRestartWithItsScreen) {
  const auto image = image_bytes(9000);
  sim::OtaDeviceConfig config;
  config.self = unit_with(image);
  config.self->version_after_code = 0x010203;
  auto ota = plug_receiver(config);
  // The screen is attached before the upgrade, to the device object that the restart replaces. The
  // last check therefore shows that the replacement carries it too, without the test attaching it
  // again.
  sim::attach_screen_device(*rx, sim::ScreenModel{});
  ASSERT_TRUE(prepare_upgrade(nullptr, request(1, firmware(image)), timings));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto back = ota->current();
  // Success from prepare_upgrade does not mean the restart is over. Until it is, current() may
  // give null or still the old device, so the loop ends only on a different, non-null one or after
  // 20 s; the assertion below tells these two endings apart.
  while ((!back || back == rx) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    back = ota->current();
  }
  ASSERT_TRUE(back && back != rx) << "the receiver did not come back";
  // The receiver was plugged with version code 0x010100, so 0x010203 can only be read here once
  // the new version has taken effect.
  EXPECT_EQ(family_device_of(*back)->snapshot().self.identity.version_code, 0x010203u);
  // A capture's metadata request (0x0C op 1) is answered as before the restart.
  sim::SimRequest metadata;
  metadata.command = 0x0C;
  metadata.target = 1;
  metadata.payload = {1};
  EXPECT_EQ(back->answer(metadata).kind, sim::SimReply::Kind::Payload);
}

TEST_F(UpgradeTest, ReceiverOnAShortCommandCollection) {
  const auto image = image_bytes(9000);
  sim::OtaDeviceConfig config;
  config.self = unit_with(image);
  auto ota = plug_receiver(config, 64);
  auto done = prepare_upgrade(nullptr, request(1, firmware(image)), timings);
  ASSERT_TRUE(done) << done.error();
  // The flash is checked as well as the result, so the short collection must still deliver each
  // byte of the image in its place.
  EXPECT_TRUE(image_then_zeros(ota->record(0).flash, image));
  EXPECT_FALSE(logged("legacy ota report length corrected"));
}

TEST_F(UpgradeTest, LongCommandCollectionIsCorrectedOnce) {
  const auto image = image_bytes(5000);
  sim::OtaDeviceConfig config;
  config.self = unit_with(image);
  auto ota = plug_receiver(config, 1021);
  // The 1021 bytes are one report byte plus a 1020-byte packet. Here the command collection itself
  // has that length, which calls for the correction; the 64-byte collection in the test above must
  // not log one.
  ASSERT_TRUE(prepare_upgrade(nullptr, request(1, firmware(image)), timings));
  EXPECT_TRUE(logged("legacy ota report length corrected: path="));
  EXPECT_TRUE(logged("input=1021 output=1021"));
}

TEST_F(UpgradeTest, HighSpeedSwitchThenWindow) {
  const auto image = image_bytes(30000);
  sim::OtaDeviceConfig config;
  config.self = unit_with(image);
  // Setting high_speed is what makes the unit accept the switch. The two log checks below are
  // needed because a run that fell back to the ordinary path would fill the flash just as well.
  config.self->high_speed = sim::OtaHighSpeed{60, 150};
  auto ota = plug_receiver(config);
  auto done = prepare_upgrade(nullptr, request(1, firmware(image)), timings);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(image_then_zeros(ota->record(0).flash, image));
  EXPECT_TRUE(logged("legacy high-speed switch accepted:"));
  EXPECT_TRUE(logged("legacy ota fast-window ready: attempt="));
}

// Progress events with the time each one was sent.
struct TimedSink final : EventSink {
  struct Sent {
    Json payload;
    SteadyClock::time_point at;
  };
  void emit(std::string_view, const Json& payload) override {
    std::lock_guard lock(mutex);
    // The time is taken under the lock, so the entries stand in time order and neighbours can be
    // subtracted. The steady clock keeps those differences right when the system time is changed.
    sent.push_back({payload, SteadyClock::now()});
  }
  std::mutex mutex;
  std::vector<Sent> sent;
};

TEST_F(UpgradeTest, EraseWaitIsReportedAsProgress) {
  // The window waits for the ready in 1 s slices and reports the erase after
  // each empty one, at most every 200 ms here (a tenth of the waits); the
  // percent follows the seconds waited.
  const auto image = image_bytes(5000);
  sim::OtaDeviceConfig config;
  config.self = unit_with(image);
  config.self->high_speed = sim::OtaHighSpeed{60, 2600};
  plug_receiver(config);
  TimedSink sink;
  auto r = request(1, firmware(image));
  r.request_id = "erase";
  ASSERT_TRUE(prepare_upgrade(&sink, r, timings));
  std::vector<TimedSink::Sent> erase;
  std::optional<SteadyClock::time_point> entering;
  for (const auto& e : sink.sent) {
    const std::string message = e.payload["message"];
    // Only the first such event counts, since a later one would shorten the measured distance to
    // the first erase report.
    if (message == "正在进入升级模式" && !entering) entering = e.at;
    if (message.starts_with("设备正在擦除旧固件")) erase.push_back(e);
  }
  ASSERT_TRUE(entering);
  ASSERT_GE(erase.size(), 2u);
  EXPECT_GE(erase.front().at - *entering, 60ms);
  uint64_t seconds_before = 0;
  for (size_t i = 0; i < erase.size(); ++i) {
    const std::string message = erase[i].payload["message"];
    uint64_t seconds = 0;
    // A return of 1 only says that the number was read; sscanf does not report whether the text
    // after it matched. The next check therefore rebuilds the whole message from the number and
    // compares it.
    ASSERT_EQ(std::sscanf(message.c_str(), "设备正在擦除旧固件（已等待 %lu 秒）", &seconds), 1) << message;
    EXPECT_EQ(message, fmt::format("设备正在擦除旧固件（已等待 {} 秒）", seconds));
    // Two reports may fall within the same second, so the count may repeat but must not go back.
    EXPECT_GE(seconds, seconds_before);
    seconds_before = seconds;
    const int percent = erase[i].payload["percent"];
    // The message shows whole seconds while the percent may come from a finer time, so it is held
    // to the range that second covers. For a message of 2 seconds the percent must lie between
    // those for 2000 ms and 2999 ms.
    EXPECT_GE(percent, erase_progress_percent(seconds * 1000)) << message;
    EXPECT_LE(percent, erase_progress_percent(seconds * 1000 + 999)) << message;
    EXPECT_EQ(erase[i].payload["requestId"], "erase");
    // No image bytes move during the erase, so both byte fields must be null rather than 0, which
    // would read as a transfer that has started.
    EXPECT_TRUE(erase[i].payload["transferredBytes"].is_null());
    EXPECT_TRUE(erase[i].payload["totalBytes"].is_null());
    if (i > 0) {
      // The bound is 5 ms below the 200 ms pace because the times are taken on arrival in the
      // sink, where a late first event and a prompt second one come closer together.
      EXPECT_GE(erase[i].at - erase[i - 1].at, 195ms);
    }
  }
}

TEST_F(UpgradeTest, TransmitterThroughTheReceiver) {
  const auto image = image_bytes(12000);
  sim::OtaDeviceConfig config;
  config.slots[0] = unit_with(image);
  auto ota = plug_receiver(config);
  auto done = prepare_upgrade(nullptr, request(2, firmware(image)), timings);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(image_then_zeros(ota->record(1).flash, image));
  // The receiver only relays here, so its own unit must not have been started. Its record staying
  // at 0 shows that the image was not also offered to the receiver.
  EXPECT_EQ(ota->record(0).starts, 0);
  EXPECT_TRUE(logged("ota_index=1 target_map=0x01 parallel=false"));
}

TEST_F(UpgradeTest, RelayFramedTransmitterUsesShortChunks) {
  const auto image = image_bytes(5000);
  sim::OtaDeviceConfig config;
  config.slots[1] = unit_with(image);
  config.slots[1]->ready = {2, 1, 512, 1, 5};
  auto ota = plug_receiver(config);
  auto done = prepare_upgrade(nullptr, request(3, firmware(image)), timings);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(image_then_zeros(ota->record(2).flash, image));
  // The changed ready answer selects this path, and the log line is the evidence for it: the flash
  // would look the same after a transfer with long packets.
  EXPECT_TRUE(logged("chunk_len=61 framed=true relay_framed=true"));
}

TEST_F(UpgradeTest, ParallelMapAllAccepted) {
  const auto image = image_bytes(8000);
  sim::OtaDeviceConfig config;
  config.slots[0] = config.slots[1] = unit_with(image);
  auto ota = plug_receiver(config);
  // The target map has one bit for each transmitter: 0x01 for TX1, 0x02 for TX2, together 0x03.
  // One transfer must then fill both flashes, record(1) and record(2).
  auto r = parallel_tx1_tx2(firmware(image));
  auto done = prepare_upgrade(nullptr, r, timings);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(image_then_zeros(ota->record(1).flash, image));
  EXPECT_TRUE(image_then_zeros(ota->record(2).flash, image));
}

TEST_F(UpgradeTest, ParallelFinishMissingATransmitterFails) {
  const auto image = image_bytes(8000);
  sim::OtaDeviceConfig config;
  config.slots[0] = config.slots[1] = unit_with(image);
  // The fault is set on the second slot alone. TX1 takes the image and gives success 0x01, TX2
  // gives fail 0x02, and since 0x01 is not the requested 0x03 the whole run counts as failed.
  config.slots[1]->faults = {OtaFault{OtaPhase::Finish, OtaFaultKind::DeviceError}};
  auto ota = plug_receiver(config);
  auto r = parallel_tx1_tx2(firmware(image));
  auto done = prepare_upgrade(nullptr, r, timings);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "finish_failed: parallel target map incomplete requested=0x03 success=0x01 fail=0x02");
}

// After a relayed write the receiver reports, for every transmitter it wrote,
// the targets and which took the image; one that comes back on its old
// firmware moves to the fail map. Each unit's flash holds the image.
TEST_F(UpgradeTest, ReceiverReportsTheRelayOutcomeInItsUpgradeState) {
  const auto image = image_bytes(8000);
  sim::OtaDeviceConfig config;
  config.slots[0] = config.slots[1] = unit_with(image);
  // The fault comes at the reboot, after the finish was accepted, so prepare_upgrade still
  // succeeds. The failure shows only later in the receiver's upgrade state, which is why the test
  // has to poll for it.
  config.slots[1]->faults = {OtaFault{OtaPhase::Reboot, OtaFaultKind::WrongAck}};
  auto ota = plug_receiver(config);
  auto r = parallel_tx1_tx2(firmware(image));
  ASSERT_TRUE(prepare_upgrade(nullptr, r, timings));
  // Each call takes a fresh snapshot, and the state may be absent, so it is tested before its
  // phase is read.
  auto state_of = [&](size_t slot) { return family_device_of(*rx)->snapshot().slots[slot].tx.upgrade_state; };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!(state_of(1) && state_of(1)->phase == 4) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // Both states are read after the second one has reached phase 4. The maps describe the whole
  // run, so by now TX1's state must show TX2's bit in the fail map as well.
  const auto tx1 = state_of(0);
  const auto tx2 = state_of(1);
  ASSERT_TRUE(tx1 && tx2);
  EXPECT_EQ(tx1->target, 2);
  EXPECT_EQ(tx1->phase, 3);
  EXPECT_EQ(tx1->target_map, 0x03);
  EXPECT_EQ(tx1->success_map, 0x01);
  EXPECT_EQ(tx1->fail_map, 0x02);
  EXPECT_EQ(tx2->target, 3);
  EXPECT_EQ(tx2->phase, 4);
  EXPECT_EQ(tx2->fail_map, 0x02);
  // Only TX2's bit is checked: it is online again although it came back on its old firmware. The
  // mask leaves the other bits open.
  EXPECT_EQ(tx2->tx_online_map & 0x02, 0x02);

  std::vector<std::pair<uint8_t, bool>> flashes;
  for (const auto& unit : sim::ota_unit_flashes()) {
    if (unit.serial == "RX0000000001") flashes.emplace_back(unit.target, unit.image == image);
  }
  // This receiver was attached last; earlier tests' devices may linger until their timers end.
  ASSERT_GE(flashes.size(), 2u);
  // The size check above keeps end() - 2 inside the vector. With four entries the first two, left
  // by earlier receivers with the same serial, are dropped and this receiver's pair remains.
  flashes.erase(flashes.begin(), flashes.end() - 2);
  EXPECT_EQ(flashes, (std::vector<std::pair<uint8_t, bool>>{{2, true}, {3, true}}));
}

TEST_F(UpgradeTest, ParallelReadyWithoutAllTransmittersIsRefused) {
  const auto image = image_bytes(8000);
  sim::OtaDeviceConfig config;
  config.slots[0] = config.slots[1] = unit_with(image);
  auto ota = plug_receiver(config);
  // This has to follow plug_receiver, whose model puts both transmitters online. The maps match
  // those of the failed parallel finish, but the prefix is ready_rejected, because the run stops
  // before any data is sent.
  family_device_of(*rx)->update([](sim::FamilyDeviceModel& m) { m.slots[1].tx.online = false; });
  auto r = parallel_tx1_tx2(firmware(image));
  auto done = prepare_upgrade(nullptr, r, timings);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "ready_rejected: parallel target map incomplete requested=0x03 success=0x01 fail=0x02");
}

TEST_F(UpgradeTest, ReceiverRetriedAfterADropDuringTheData) {
  const auto image = image_bytes(40000);
  sim::OtaDeviceConfig config;
  config.self = unit_with(image);
  config.self->faults = {OtaFault{OtaPhase::Data, OtaFaultKind::Drop, 20000, 150, 1}};
  auto ota = plug_receiver(config);
  auto done = prepare_upgrade(nullptr, request(1, firmware(image)), timings);
  ASSERT_TRUE(done) << done.error();
  // The result is a plain success, so the path text and the log line are what tell a retried run
  // from one that went through at the first try.
  EXPECT_NE(done->upgradePath.find(", auto retry fallback"), std::string::npos) << done->upgradePath;
  EXPECT_TRUE(logged("legacy ota first attempt failed, retrying RX after reconnect:"));
  EXPECT_TRUE(image_then_zeros(ota->record(0).flash, image));
}

TEST_F(UpgradeTest, StalledLinkIsBackpressureThenRetried) {
  const auto image = image_bytes(40000);
  sim::OtaDeviceConfig config;
  config.self = unit_with(image);
  config.self->faults = {OtaFault{OtaPhase::Data, OtaFaultKind::Silence, 10000, 0, 1}};
  auto ota = plug_receiver(config);
  auto done = prepare_upgrade(nullptr, request(1, firmware(image)), timings);
  ASSERT_TRUE(done) << done.error();
  // A silent link gives no error of its own. The writer must notice the stall, log it as
  // backpressure and reopen the same data path, and the image must still arrive whole.
  EXPECT_TRUE(logged("legacy ota high-speed write backpressure: index="));
  EXPECT_TRUE(logged("legacy ota high-speed reopen same data path:"));
  EXPECT_TRUE(image_then_zeros(ota->record(0).flash, image));
}

TEST_F(UpgradeTest, FlowControlPausesTheData) {
  const auto image = image_bytes(20000);
  sim::OtaDeviceConfig config;
  config.self = unit_with(image);
  config.self->flow = {8160, 30};
  auto ota = plug_receiver(config);
  ASSERT_TRUE(prepare_upgrade(nullptr, request(1, firmware(image)), timings));
  EXPECT_TRUE(logged("legacy ota flow control: pause at offset="));
  // Both log lines are needed: a pause without its resume could mean that the data ended first,
  // and the resume shows that the writer waited and then went on.
  EXPECT_TRUE(logged("legacy ota flow control: resume at offset="));
  EXPECT_TRUE(image_then_zeros(ota->record(0).flash, image));
}

TEST_F(UpgradeTest, PauseWithoutResumeIsBoundedByTheDataLimit) {
  const auto image = image_bytes(20000);
  sim::OtaDeviceConfig config;
  config.self = unit_with(image);
  config.self->flow = {4080, 600000};  // pauses and never resumes in time
  plug_receiver(config);
  // SetUp has already scaled the waits, so this value is used as it stands and appears as 1.5s in
  // the error. Each test has its own fixture object, so the change stays here.
  timings.data_limit = std::chrono::milliseconds(1500);
  auto done = prepare_upgrade(nullptr, request(1, firmware(image)), timings);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "transfer_timeout: firmware data transfer exceeded 1.5s");
}

TEST_F(UpgradeTest, DataPathThatRefusesTheReportIsPassedOver) {
  // A relayed transmitter offers 1020-byte packets; the receiver's COL03 is
  // 64 bytes, so the first data path fails and COL04 takes the data.
  const auto image = image_bytes(6000);
  sim::OtaDeviceConfig config;
  config.slots[0] = unit_with(image);
  auto ota = plug_receiver(config, 64);
  auto done = prepare_upgrade(nullptr, request(2, firmware(image)), timings);
  ASSERT_TRUE(done) << done.error();
  // A 1020-byte packet and its report byte make 1021 bytes, which do not fit the 64-byte
  // collection. This failure must not end the run but move the data to the next path.
  EXPECT_TRUE(logged("legacy ota data write failed: path=vid_10d6&pid_1234&mi_00&col03 err=write_data_failed "
                     "vid_10d6&pid_1234&mi_00&col03: report too large 1021/64"));
  EXPECT_NE(done->upgradePath.find("data vid_10d6&pid_1234&mi_00&col04"), std::string::npos) << done->upgradePath;
  EXPECT_TRUE(image_then_zeros(ota->record(1).flash, image));
}

TEST_F(UpgradeTest, DataPathsThatNeverOpenEndTheTransfer) {
  const auto image = image_bytes(6000);
  sim::OtaDeviceConfig config;
  config.self = unit_with(image);
  plug_receiver(config);
  // COL04 opens for the start (retained reader) only once; afterwards every open fails.
  rx->set_faults(4, sim::FaultScript{.raw_open_error = 5, .raw_opens_before_error = 0});
  auto done = prepare_upgrade(nullptr, request(1, firmware(image)), timings);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("open_data_channel_failed: "), std::string::npos) << done.error();
  // The error is searched piece by piece because it joins several reports: the failed open, the
  // retry counters and, checked below, the failure of the first attempt.
  EXPECT_NE(done.error().find("(next=1 total=1 retry_ms=250)"), std::string::npos) << done.error();
  EXPECT_NE(done.error().find("; first failure: "), std::string::npos) << done.error();
}

// The device's own verdicts, none of which the receiver retry recovers from.
TEST_F(UpgradeTest, DeviceVerdictsEndTheRun) {
  struct Case {
    OtaPhase phase;
    OtaFaultKind kind;
    std::string text;
  };
  // A refusal while data is still flowing is reported as finish_failed too, and a wrong
  // acknowledgement reads the same in the data and finish phases.
  const std::vector<Case> cases{
      {OtaPhase::Ready, OtaFaultKind::DeviceError, "ready_rejected: device refused OTA mode"},
      {OtaPhase::Data, OtaFaultKind::DeviceError, "finish_failed: device reported failure while receiving firmware"},
      {OtaPhase::Data, OtaFaultKind::WrongAck, "finish_failed: device firmware verification failed or target mismatch"},
      {OtaPhase::Finish, OtaFaultKind::WrongAck, "finish_failed: device firmware verification failed or target mismatch"},
  };
  for (const auto& c : cases) {
    // SetUp runs once for the whole test, so each case clears the simulator itself; otherwise the
    // receiver of the case before would still be plugged in.
    sim->reset();
    const auto image = image_bytes(6000);
    sim::OtaDeviceConfig config;
    config.self = unit_with(image);
    config.self->faults = {OtaFault{c.phase, c.kind}};
    auto ota = plug_receiver(config);
    auto done = prepare_upgrade(nullptr, request(1, firmware(image)), timings);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with(c.text)) << done.error();
    EXPECT_EQ(ota->record(0).accepted_finishes, 0);
  }
}

TEST_F(UpgradeTest, WrongImageIsRefusedByTheDevice) {
  const auto image = image_bytes(6000);
  sim::OtaDeviceConfig config;
  config.self = unit_with(image);
  auto ota = plug_receiver(config);
  auto other = image;
  // Byte 100 lies behind the four-byte AOTA mark, so the file keeps its size and its start. It
  // changes from 0xBF, the low byte of 100 * 7 + 3 = 703, to 0x40, and the device, which expects
  // the unchanged image, has to refuse it.
  other[100] ^= 0xFF;
  auto done = prepare_upgrade(nullptr, request(1, firmware(other)), timings);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "finish_failed: device firmware verification failed or target mismatch");
}

TEST_F(UpgradeTest, EmptyPayloadNeverTouchesTheDevice) {
  sim::OtaDeviceConfig config;
  config.self = unit_with(image_bytes(100));
  plug_receiver(config);
  // A package whose payload entry is empty passes inspection.
  const std::string manifest = R"({"target":"rx","payload":"fw/ota.bin","sha256":")"
                               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"}";
  auto path = dir / "empty.rq52fw";
  testing::write_file(path, zip::testing::write_zip({{.name = "manifest.json", .data = zip::testing::bytes_of(manifest)},
                                                     {.name = "fw/ota.bin", .data = {}}}));
  // Clearing the record after plugging makes the check for raw opens below speak of this upgrade
  // alone.
  sim->clear_calls();
  auto done = prepare_upgrade(nullptr, request(1, path.string()), timings);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "固件文件为空");
  EXPECT_TRUE(sim->calls_of(CallKind::RawOpen).empty());
}

TEST_F(UpgradeTest, VersionGateRefusesTheSameVersion) {
  const auto image = image_bytes(100);
  sim::OtaDeviceConfig config;
  config.self = unit_with(image);
  plug_receiver(config);
  auto r = request(1, firmware(image, "V1.1.0"));
  // request() sets force, which would pass the version gate. With it off, the V1.1.0 that
  // firmware() writes to fw_ver.txt is compared with the V1.1.0 of the receiver model.
  r.force = false;
  auto done = prepare_upgrade(nullptr, r, timings);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "所选固件版本与当前设备版本相同（当前：V1.1.0，固件：V1.1.0）。如需重刷，请勾选强制升级");
}

}  // namespace
}  // namespace dz::upgrade::it
