// Settings read, write, write-and-read-back and the transmitter-wide write.
#include "device_service/device_operations.hpp"
#include "family_fixture.hpp"

namespace dz::device_service::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Each test plugs a simulated receiver or transmitter, calls the settings operations on one of its
// paths and then checks three things: the returned result, the request frames the device saw, and
// the values the family model holds afterwards. Faults go into the model before plugging, or onto
// a collection of the plugged device.
class DeviceSettingsTest : public FamilyTest {
 protected:
  // Keeps the cases that run through all three tries quick. The test that measures the pause uses
  // fast_timings() unchanged.
  static Timings short_pause() {
    auto t = fast_timings();
    t.setting_retry_pause = 10ms;
    return t;
  }

  // A receiver with a few settings of its own and some on TX1.
  std::shared_ptr<sim::SimDevice> plug_with_settings(const std::function<void(FamilyDeviceModel&)>& change = {}) {
    // The change callback runs after these defaults and before the plug, so a test can override a
    // value or add a fault that is in place from the first request.
    auto model = demo_receiver();
    auto& rx = model.self.settings.values;
    rx[0x0020] = {1};                         // aiMode
    rx[0x0022] = {0xFD};                      // gain -3
    rx[0x0023] = {0};                         // muted
    rx[0x0052] = {0xFA, 0x03};                // rxMonitorGain
    rx[0x0026] = {};                          // lowCut, reported without a value
    // Read back as output 2, running 1, mode 0 and 0x1E = 30 frames per second.
    rx[0x0040] = {2, 1, 0, 0x1E, 0x00};       // timecode block
    auto& tx1 = model.slots[0].tx.settings.values;
    tx1[0x0022] = {0};
    tx1[0x0023] = {0};
    // Slot 0 answers as target 2, so this slot is target 4, the one that fails in the
    // transmitter-wide write.
    model.slots[2].paired = true;             // TX3 paired but away
    model.slots[2].tx.online = false;
    if (change) change(model);
    return plug(DeviceModel::receiver(), model);
  }

  // The setting ids of the device's read (5) or write (6) frames, in order.
  std::vector<uint16_t> setting_ids(const sim::SimDevice& device, uint8_t command) const {
    // The id is the first two payload bytes, low byte first: 0x40 0x00 gives 0x0040. Payloads
    // shorter than two bytes are skipped, so the list can be shorter than the list of requests.
    std::vector<uint16_t> out;
    for (const auto& r : requests_of(device, command)) {
      if (r.payload.size() >= 2) out.push_back(static_cast<uint16_t>(r.payload[0] | r.payload[1] << 8));
    }
    return out;
  }
};

TEST_F(DeviceSettingsTest, ReadDecodesEveryKindAndListsTheRest) {
  // A reply without the item must not end the read; the setting just counts as unsupported.
  auto rx = plug_with_settings([](FamilyDeviceModel& m) { m.self.settings.faults[0x0021].reply_without_item = true; });
  auto settings = get_device_settings_job(rx->path(1), 1, fast_timings());
  ASSERT_TRUE(settings) << settings.error();
  // Seven names from six stored ids, because the timecode block serves two rows. With the 19
  // unsupported ones this makes the 26 rows of the table.
  EXPECT_EQ(settings->supported, (std::vector<std::string>{"aiMode", "gain", "muted", "lowCut", "rxMonitorGain",
                                                           "timecodeOutput", "timecodeRunning"}));
  EXPECT_EQ(settings->unsupported.size(), 19u);
  EXPECT_EQ(settings->unsupported[0], "noiseReduction");
  const Json json = to_json(*settings);
  EXPECT_EQ(json["aiMode"], true);
  EXPECT_EQ(json["gain"], -3);
  EXPECT_EQ(json["muted"], false);
  // A setting reported without a value still counts as supported, but its JSON value is null.
  EXPECT_TRUE(json["lowCut"].is_null());
  // Gains are signed bytes: 0xFA is 250 - 256 = -6.
  EXPECT_EQ(json["rxMonitorGain"], Json::array({-6, 3}));
  EXPECT_EQ(json["timecodeOutput"], 2);
  EXPECT_EQ(json["timecodeRunning"], true);
  // Mode and frame rate come from the same block but have no names of their own in the supported
  // list.
  EXPECT_EQ(json["timecodeMode"], 0);
  EXPECT_EQ(json["timecodeFps"], 30);
  // One request per row, the timecode id twice, only on the given path.
  const auto ids = setting_ids(*rx, 5);
  ASSERT_EQ(ids.size(), 26u);
  EXPECT_EQ(ids[24], 0x0040);
  EXPECT_EQ(ids[25], 0x0040);
  for (const auto& r : requests_of(*rx, 5)) EXPECT_EQ(r.collection, 1);
}

TEST_F(DeviceSettingsTest, DeviceThatSupportsNothingReadsAsAllUnsupported) {
  auto tx = plug(DeviceModel::transmitter(1), FamilyDeviceModel::transmitter(2));
  auto settings = get_device_settings(tx->path(1), 0, fast_timings());
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_TRUE(settings->supported.empty());
  EXPECT_EQ(settings->unsupported.size(), 26u);
}

TEST_F(DeviceSettingsTest, TransientFailureIsRetriedAfterThePause) {
  // The first read goes unanswered and the next one is answered, so one retry is enough.
  auto rx = plug_with_settings([](FamilyDeviceModel& m) { m.self.settings.faults[0x0020].silent_reads = 1; });
  auto settings = get_device_settings(rx->path(1), 1, fast_timings());
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->values.aiMode, true);
  // Two writes of the aiMode read, at least the pause apart.
  std::vector<std::chrono::steady_clock::time_point> sent;
  for (const auto& c : sim->calls_of(sim::CallKind::Write)) {
    // In the raw write the command is byte 2 and the payload starts at byte 8, so bytes 8 and 9
    // hold the setting id. The size check comes first to keep those indexes in range.
    if (c.data.size() >= 10 && c.data[2] == 5 && c.data[8] == 0x20 && c.data[9] == 0x00) sent.push_back(c.at);
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_GE(sent[1] - sent[0], std::chrono::milliseconds(180));
}

TEST_F(DeviceSettingsTest, ReadFailuresEndTheRead) {
  struct Case {
    const char* name;
    std::function<void(FamilyDeviceModel&)> fault;
    std::string text;
    size_t requests;
  };
  // Both cases count three requests for different reasons. The time-out is aiMode tried three
  // times. The device error ends the read at gain without using up three tries, which together
  // with aiMode's request would make at least four.
  const std::vector<Case> cases{
      {"third time-out", [](FamilyDeviceModel& m) { m.self.settings.faults[0x0020].silent_reads = -1; },
       "读取 aiMode 失败: timeout", 3},
      {"busy device", [](FamilyDeviceModel& m) { m.self.settings.faults[0x0022].read_error = 7; },
       "读取 gain 失败: protocol error: device returned error 7", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim->reset();
    auto rx = plug_with_settings(c.fault);
    auto settings = get_device_settings(rx->path(1), 1, short_pause());
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error(), c.text);
    EXPECT_EQ(requests_of(*rx, 5).size(), c.requests);
  }
}

TEST_F(DeviceSettingsTest, OnlyTransientLinkFailuresAreRetried) {
  // The number is the requests sent: 1 means no retry, 3 means every try was used. 0x000006F8 is
  // 1784 in decimal, so the second and third texts carry the same code in two notations.
  const std::pair<std::string, size_t> cases[] = {
      {"ReadFile: (0x0000001F) 连到系统上的设备没有发挥作用。", 1},
      {"ReadFile: (0x000006F8) 用户缓冲区无效。", 3},
      {"ReadFile: error 1784", 3},
      {"read timed out", 3},
  };
  for (const auto& [text, requests] : cases) {
    SCOPED_TRACE(text);
    sim->reset();
    auto rx = plug_with_settings();
    sim::FaultScript f;
    f.read_error = text;
    // The fault sits on collection 1, the one the read uses. It hits the reply, so each try still
    // shows up as a request.
    rx->set_faults(1, f);
    auto settings = get_device_settings(rx->path(1), 1, short_pause());
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error(), "读取 aiMode 失败: hidapi error: " + text);
    EXPECT_EQ(requests_of(*rx, 5).size(), requests);
  }
}

TEST_F(DeviceSettingsTest, WriteGoesInTableOrderWithTimecodeLastAndReadsBack) {
  auto rx = plug_with_settings();
  // The fields are set in the reverse of the expected order, so the order on the wire cannot come
  // from the assignments.
  DeviceSettingsPatch patch;
  patch.timecodeRunning = false;
  patch.muted = true;
  patch.aiMode = false;
  auto settings = set_device_settings_job(rx->path(1), 1, patch, fast_timings());
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(setting_ids(*rx, 6), (std::vector<uint16_t>{0x0020, 0x0023, 0x0040}));
  // Id 0x0040, length 5, then the block: 0x00 stops the timecode, and 0xFF stands for each field
  // the patch leaves unset.
  EXPECT_EQ(requests_of(*rx, 6).back().payload, (Bytes{0x40, 0x00, 0x05, 0xFF, 0x00, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(settings->values.aiMode, false);
  EXPECT_EQ(settings->values.muted, true);
  // The block's unset fields left the device's output alone.
  EXPECT_EQ(settings->values.timecodeOutput, 2);
  EXPECT_EQ(settings->values.timecodeRunning, false);
  // The read-back covers the whole table, not just the three settings written.
  EXPECT_EQ(setting_ids(*rx, 5).size(), 26u);
}

TEST_F(DeviceSettingsTest, RefusedFieldStopsTheWriteAndNothingIsReadBack) {
  auto rx = plug_with_settings([](FamilyDeviceModel& m) { m.self.settings.faults[0x0023].write_error = 4; });
  DeviceSettingsPatch patch;
  patch.gain = 5;
  patch.muted = true;
  patch.recLoop = true;
  auto settings = set_device_settings(rx->path(1), 1, patch, fast_timings());
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error(), "写入 muted 失败: protocol error: device returned error 4");
  EXPECT_EQ(setting_ids(*rx, 6), (std::vector<uint16_t>{0x0022, 0x0023}));
  // There is no rollback: gain was written before muted was refused and stays at 5, while recLoop
  // is never sent.
  EXPECT_EQ(family->snapshot().self.settings.values.at(0x0022), Bytes{5});
  EXPECT_TRUE(requests_of(*rx, 5).empty());

  // More monitor gains than a frame holds fail on the link.
  DeviceSettingsPatch oversized;
  // At one byte per gain, plus two for the id and one for the length, this is a 55-byte payload.
  oversized.rxMonitorGain = std::vector<int8_t>(52, 1);
  EXPECT_EQ(write_settings_patch(rx->path(1), 1, oversized, fast_timings()).error(),
            "写入 rxMonitorGain 失败: protocol error: payload too large");
}

TEST_F(DeviceSettingsTest, TransmitterWideWriteReportsEveryTarget) {
  auto rx = plug_with_settings();
  DeviceSettingsPatch patch;
  patch.gain = 2;
  // Target 2 is listed twice and is written and reported twice, in the order given. The failure of
  // target 4 stays in its own entry: the call still succeeds and the target after it is still
  // written.
  auto results = apply_tx_global_settings_job(rx->path(1), {2, 4, 2}, patch, fast_timings());
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(to_compact(tx_global_results_json(*results)),
            R"({"results":[{"target":2,"ok":true,"error":null},)"
            R"({"target":4,"ok":false,"error":"写入 gain 失败: protocol error: device returned error 6"},)"
            R"({"target":2,"ok":true,"error":null}]})");
  EXPECT_EQ(family->snapshot().slots[0].tx.settings.values.at(0x0022), Bytes{2});
  EXPECT_TRUE(requests_of(*rx, 5).empty());

  auto none = apply_tx_global_settings(rx->path(1), {}, patch, fast_timings());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(DeviceSettingsTest, PathThatCannotBeOpenedFailsWithTheLinkText) {
  const std::string gone = R"(\\?\hid#vid_10d6&pid_1234&mi_00&col01#7&0&0&0000#{g})";
  const std::string text = "hidapi error: hid_open_path: failed to open device: The system cannot find the file specified.";
  EXPECT_EQ(get_device_settings(gone, 1, fast_timings()).error(), text);
  // Even an empty patch opens the path, so a missing device is reported although there is nothing
  // to write.
  EXPECT_EQ(set_device_settings(gone, 1, {}, fast_timings()).error(), text);
  auto applied = apply_tx_global_settings(gone, {2}, {}, fast_timings());
  // Here the link failure does not fail the call; it is reported as the error of the target.
  ASSERT_TRUE(applied);
  EXPECT_EQ((*applied)[0].error, text);
}

}  // namespace
}  // namespace dz::device_service::testing
