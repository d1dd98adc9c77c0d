/*
 * Checks the key order and nulls of the progress JSON, the cases in which a progress event is sent
 * or dropped, and the exact bytes ota_log leaves behind. Two small sinks serve the emit test: one
 * keeps what it receives, the other throws. The log test points the log folder at a scratch
 * directory through the environment, so each log call depends on the setenv before it.
 */
#include "upgrade_service/progress_event.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "app_log/app_log.hpp"
#include "support/firmware/firmware_fixtures.hpp"

namespace dz::upgrade {
namespace {

struct Recorder : EventSink {
  void emit(std::string_view event, const Json& payload) override { events.emplace_back(event, payload); }
  std::vector<std::pair<std::string, Json>> events;
};

struct Throwing : EventSink {
  void emit(std::string_view, const Json&) override { throw std::runtime_error("window closed"); }
};

TEST(ProgressEvent, WritesSixKeysInOrderWithNulls) {
  const ProgressEvent e{"r1", "upgrading", 0, "正在准备设备", std::nullopt, std::nullopt};
  EXPECT_EQ(to_compact(to_json(e)),
            R"({"requestId":"r1","phase":"upgrading","percent":0,"message":"正在准备设备",)"
            R"("transferredBytes":null,"totalBytes":null})");
  // 4294967296 is 2 to the power 32, so a byte count narrowed to 32 bits anywhere on the way would
  // show up as 0.
  const ProgressEvent f{"", "downloading", 42, "m", 10, 4294967296ull};
  EXPECT_EQ(to_compact(to_json(f)),
            R"({"requestId":"","phase":"downloading","percent":42,"message":"m",)"
            R"("transferredBytes":10,"totalBytes":4294967296})");
}

TEST(ProgressEvent, EmitRules) {
  Recorder sink;
  emit_upgrade_progress(&sink, std::nullopt, 10, "x", std::nullopt, std::nullopt);
  EXPECT_TRUE(sink.events.empty());
  emit_upgrade_progress(nullptr, "r", 10, "x", std::nullopt, std::nullopt);  // headless: no sink, no crash
  // The empty id must still send, and 150 must arrive as 100.
  emit_upgrade_progress(&sink, "", 150, "固件写入完成", 7, 9);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, "firmware-upgrade-progress");
  EXPECT_EQ(to_compact(sink.events[0].second),
            R"({"requestId":"","phase":"upgrading","percent":100,"message":"固件写入完成",)"
            R"("transferredBytes":7,"totalBytes":9})");
  // An exception that escaped the emitter would fail this test, as nothing here catches it.
  Throwing broken;
  emit_upgrade_progress(&broken, "r", 1, "x", std::nullopt, std::nullopt);  // a failing listener is ignored
}

TEST(ProgressEvent, OtaLogAppendsTaggedLine) {
  const auto dir = testing::scratch_dir("ota_log");
  ::setenv("LOCALAPPDATA", dir.c_str(), 1);
  ota_log("force upgrade skips preflight version gate");
  std::string line = "session 2";
  ota_log(line);
  // The returned path tells where the two earlier lines went, as ota_log itself reports nothing.
  auto path = app_log::append_app_log("end");
  ASSERT_TRUE(path) << path.error();
  std::ifstream in(*path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "\xEF\xBB\xBF[ota] force upgrade skips preflight version gate\n[ota] session 2\nend\n");
  // A log folder that cannot be created is ignored.
  const auto file = dir / "plain_file";
  // A plain file stands where the folder should be, so no directory can be created beneath it.
  testing::write_file(file, "x");
  ::setenv("LOCALAPPDATA", file.c_str(), 1);
  ota_log("still fine");
  ::unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace dz::upgrade
