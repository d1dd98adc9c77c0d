// The data writer against a receiver whose data collections misbehave: the
// limit of consecutive failures, and the second, 64-byte try of a short report.
#include <algorithm>

#include "sim/call_record.hpp"
#include "upgrade_fixture.hpp"

namespace dz::upgrade::it {
namespace {

using sim::CallKind;
using sim::OtaFault;
using sim::OtaFaultKind;
using sim::OtaPhase;

size_t count_of(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(UpgradeTest, TwelveFailedWritesInARowEndTheTransfer) {
  // COL04, the receiver's only data path, opens every time but completes no
  // write; the failure is no backpressure, so each one is recorded and the
  // writer opens the path anew.
  const auto image = image_bytes(6000);
  sim::OtaDeviceConfig config;
  config.self = unit_with(image);
  auto ota = plug_receiver(config);
  rx->set_faults(4, sim::FaultScript{.raw_write_complete_error = 31});
  auto done = prepare_upgrade(nullptr, request(1, firmware(image)), timings);
  ASSERT_FALSE(done);
  // The receiver retry meets the same path and fails the same way.
  const std::string& e = done.error();
  const size_t first = e.find("; first failure: ");
  ASSERT_NE(first, std::string::npos) << e;
  for (std::string_view part : {std::string_view(e).substr(0, first), std::string_view(e).substr(first)}) {
    EXPECT_NE(part.find("write_data_failed: too many consecutive data write errors: "), std::string_view::npos) << e;
    EXPECT_EQ(count_of(part, "write_data_failed vid_10d6&pid_1234&mi_00&col04: GetOverlappedResult failed: 31"), 12u)
        << e;
  }
  EXPECT_EQ(ota->record(0).accepted_finishes, 0);
  // In the first transfer the path opened once more after the twelfth
  // failure, and the writer gave up before writing there.
  int failures = 0;
  bool opened_after_twelfth = false;
  for (const auto& line : new_log_lines()) {
    if (line.find("legacy ota first attempt failed") != std::string::npos) break;
    if (line.find("legacy ota data write failed: ") != std::string::npos) ++failures;
    if (line.find("legacy ota data open ok: ") != std::string::npos) opened_after_twelfth = failures == 12;
  }
  EXPECT_EQ(failures, 12);
  EXPECT_TRUE(opened_after_twelfth);
}

TEST_F(UpgradeTest, ShortReportIsTriedOnceMoreAsAFullReport) {
  // TX1 offers 61-byte packets: 62-byte data reports, first on the 64-byte
  // COL03. Its link stops draining at half the image, so a write there times
  // out, and so does its 64-byte second try; that counts as one failure and
  // COL04 takes the rest. The failures never add up past a good write.
  const auto image = image_bytes(6000);
  sim::OtaDeviceConfig config;
  config.slots[0] = unit_with(image);
  config.slots[0]->ready = {1, 1, 61, 0, 5};
  config.slots[0]->faults = {OtaFault{OtaPhase::Data, OtaFaultKind::Silence, std::nullopt, 0, 1}};
  auto ota = plug_receiver(config, 64);
  sim->clear_calls();
  auto done = prepare_upgrade(nullptr, request(2, firmware(image)), timings);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(image_then_zeros(ota->record(1).flash, image));
  EXPECT_TRUE(logged("legacy ota data write failed: path=vid_10d6&pid_1234&mi_00&col03 err=write_data_failed "
                     "vid_10d6&pid_1234&mi_00&col03: WriteFile timed out after 250ms; short packet error: WriteFile "
                     "timed out after 250ms"));
  std::vector<sim::CallRecord> timed_out;
  for (const auto& c : sim->calls_of(CallKind::RawWrite)) {
    if (!c.ok) timed_out.push_back(c);
  }
  ASSERT_EQ(timed_out.size(), 2u);
  for (const auto& c : timed_out) {
    EXPECT_NE(c.path.find("&col03#"), std::string::npos) << c.path;
    ASSERT_EQ(c.data.size(), 64u);
    EXPECT_EQ(c.data[0], 0x41);
    EXPECT_TRUE(std::all_of(c.data.begin() + 62, c.data.end(), [](uint8_t b) { return b == 0; }));
  }
  EXPECT_TRUE(std::equal(timed_out[0].data.begin(), timed_out[0].data.end(), timed_out[1].data.begin()));
  EXPECT_NE(done->upgradePath.find("data vid_10d6&pid_1234&mi_00&col04"), std::string::npos) << done->upgradePath;
}

}  // namespace
}  // namespace dz::upgrade::it
