// The version read over the frame protocol and the compatibility report.
#include "device_service/device_operations.hpp"
#include "family_fixture.hpp"

namespace dz::device_service::testing {
namespace {

// Checks how a version is read: first over the frame protocol, then, only where the target is the
// plugged device itself, through the older compatibility report. Tests set the model's version
// code or legacy version, silence collections or inject read faults, and compare the result's
// source field, which is "rq52" for the protocol and "legacy" for the fallback. The simulator's
// write log shows whether a compatibility probe was sent, so a test can prove that the fallback
// was skipped as well as that it worked. The log must be reset between cases for the counts to
// hold.
class DeviceVersionTest : public FamilyTest {
 protected:
  // Writes of the compatibility version report to any path.
  size_t legacy_writes() const {
    size_t n = 0;
    // The length test comes first so that a one-byte or empty write is never indexed; each match
    // adds one through the bool result.
    for (const auto& c : sim->calls_of(sim::CallKind::Write)) n += c.data.size() >= 2 && c.data[1] == 0x5E;
    return n;
  }
};

TEST_F(DeviceVersionTest, ReceiverAndRelayedTransmitterOverTheProtocol) {
  auto rx = plug(DeviceModel::receiver(), demo_receiver());
  auto info = get_device_info_job(rx->path(1), 1, 5s, fast_timings());
  ASSERT_TRUE(info) << info.error();
  // 66560 is 0x010400, one byte per part, giving 1.4.0, and 640 is the model's 128 | 512. The
  // display takes the device's own name unchanged when there is one.
  EXPECT_EQ(to_compact(to_json(*info)),
            R"({"versionCode":66560,"versionName":"1.4.0","versionDisplay":"1.4.0","sn":"RX52A0001",)"
            R"("source":"rq52","protocolVersion":3,"capabilities":640})");
  auto tx1 = read_device_version(rx->path(1), 2, fast_timings());
  ASSERT_TRUE(tx1) << tx1.error();
  // demo_receiver sets just the code 0x010203 for TX1, so the display is built from its bytes with
  // a leading V.
  EXPECT_EQ(tx1->versionDisplay, "V1.2.3");
  EXPECT_EQ(legacy_writes(), 0u);
}

TEST_F(DeviceVersionTest, TransmitterBehindTheReceiverGetsNoCompatibilityProbe) {
  auto rx = plug(DeviceModel::receiver(), demo_receiver());
  // TX2 is paired but away: every candidate answers device error 6.
  auto info = read_device_version(rx->path(1), 3, fast_timings());
  ASSERT_FALSE(info);
  // The trailing "; " shows that more candidates were tried after COL03 before the read gave up.
  EXPECT_TRUE(info.error().starts_with("read target version failed: RQ52 " + short_path(rx->path(3)) +
                                       ": hid worker error: device returned error 6; "))
      << info.error();
  // A compatibility reply would describe the plugged receiver, not TX2, so none may be requested
  // for a relayed target.
  EXPECT_EQ(legacy_writes(), 0u);
}

TEST_F(DeviceVersionTest, OlderTransmitterOnUsbAnswersTheCompatibilityReport) {
  auto model = FamilyDeviceModel::transmitter(2);
  model.legacy_version = 0x00010203;
  // Only COL01 answers the compatibility report, which forces the probe to pass over the other
  // collections first.
  model.legacy_collections = {1};
  auto tx = plug(silent_usb(DeviceModel::transmitter(1)), model);
  auto info = get_device_info_job(tx->path(2), 2, 10s, fast_timings());
  ASSERT_TRUE(info) << info.error();
  // 66051 is 0x00010203. The compatibility reply carries nothing but the version, so name, serial
  // number, protocol version and capabilities stay null.
  EXPECT_EQ(to_compact(to_json(*info)),
            R"({"versionCode":66051,"versionName":null,"versionDisplay":"V1.2.3","sn":null,)"
            R"("source":"legacy","protocolVersion":null,"capabilities":null})");
  // Probe order COL03, COL04, then COL01 answered.
  std::vector<std::string> probed;
  for (const auto& c : sim->calls_of(sim::CallKind::Write)) {
    if (c.data.size() >= 2 && c.data[1] == 0x5E) probed.push_back(c.path);
  }
  // The requested COL02 is absent from the list: the probe follows its own order and stops at the
  // first reply.
  EXPECT_EQ(probed, (std::vector<std::string>{tx->path(3), tx->path(4), tx->path(1)}));
}

TEST_F(DeviceVersionTest, CompatibilityProbeOfTheDeviceItself) {
  struct Case {
    const char* name;
    std::optional<uint32_t> legacy_version;
    std::optional<size_t> short_read;
    std::optional<std::string> read_error;
    std::string outcome;  // the display text, or how the error ends
  };
  const Case cases[] = {
      {"older firmware", 0x00020001, std::nullopt, std::nullopt, "V2.0.1"},
      {"reply cut to five bytes", 0x00020001, 5, std::nullopt, "; 兼容 HID 未收到版本响应"},
      {"no reply at all", std::nullopt, std::nullopt, std::nullopt, "; 兼容 HID 未收到版本响应"},
      {"reads fail", 0x00020001, std::nullopt, "ReadFile: device gone", "; 兼容 HID hidapi error: ReadFile: device gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's device and recorded writes; without it the count at the end of
    // the loop would grow with each case.
    sim->reset();
    auto model = FamilyDeviceModel::receiver();
    model.legacy_version = c.legacy_version;
    // The charge-case layout has a single collection, so there is one place to probe and exactly
    // one write to expect.
    auto device = plug(silent_usb(DeviceModel::charge_case()), model);
    sim::FaultScript faults;
    faults.short_read = c.short_read;
    faults.read_error = c.read_error;
    device->set_faults(1, faults);
    auto info = read_device_version(device->path(1), 0, fast_timings());
    // An outcome beginning with V marks a success: 0x00020001 reads as V2.0.1. Other outcomes are
    // the tail of the error text.
    if (c.outcome.starts_with("V")) {
      ASSERT_TRUE(info) << info.error();
      EXPECT_EQ(info->versionDisplay, c.outcome);
      EXPECT_EQ(info->source, "legacy");
    } else {
      ASSERT_FALSE(info);
      EXPECT_TRUE(info.error().starts_with("读取设备版本失败：RQ52 ")) << info.error();
      // An injected read error also hits the frame requests, so it shows up in the protocol part
      // as well as the compatibility tail. A cut or missing compatibility reply leaves the
      // protocol part as a plain timeout.
      const std::string reason = c.read_error ? "hidapi error: " + *c.read_error : "timeout";
      EXPECT_NE(info.error().find(short_path(device->path(1)) + ": " + reason + "; "), std::string::npos)
          << info.error();
      EXPECT_TRUE(info.error().ends_with(c.outcome)) << info.error();
    }
    // The probe is written once even when its reply is short, missing or unreadable; it is not
    // repeated.
    EXPECT_EQ(legacy_writes(), 1u);
  }
}

TEST_F(DeviceVersionTest, ChargeCaseTargetNeverFallsBack) {
  // No case behind this receiver: every candidate refuses target 6.
  auto rx = plug(DeviceModel::receiver(), demo_receiver());
  auto info = read_device_version(rx->path(1), 6, fast_timings());
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().starts_with("read target version failed: RQ52 ")) << info.error();
  // Target 6 is refused by the receiver, and the refusal is final: the case's version cannot come
  // from the receiver's compatibility report.
  EXPECT_EQ(legacy_writes(), 0u);
}

}  // namespace
}  // namespace dz::device_service::testing
