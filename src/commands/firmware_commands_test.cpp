// The inspect_firmware row of the process's table, on real files.
#include <fstream>
#include <gtest/gtest.h>

#include "support/app_log/test_env.hpp"
#include "commands/command_registry.hpp"
#include "support/commands/test_support.hpp"

namespace dz::commands {

TEST(FirmwareCommands, InspectFirmwareAnswersTheInspectionOrTheFileError) {
  const auto dir = app_log::fresh_dir("firmware_commands");
  {
    // The block closes the stream, so the bytes are on disk before the command reads the file.
    std::ofstream out(dir / "case.ufw", std::ios::binary);
    out << "BOXFW";
  }
  const CommandTable& table = process_command_table();
  auto ok = testing::call(table, "inspect_firmware", Json{{"firmwarePath", (dir / "case.ufw").string()}, {"target", 6}});
  ASSERT_TRUE(ok.ok) << ok.text;
  const Json inspection = Json::parse(ok.text);
  EXPECT_EQ(inspection["target"], "box");
  EXPECT_EQ(inspection["inputKind"], "ufw");
  // Five bytes, one for each letter of BOXFW.
  EXPECT_EQ(inspection["sizeBytes"], 5);
  // Sorted keys would put inputKind first, so this shows that the answer keeps its own key order.
  EXPECT_EQ(inspection.begin().key(), "target");

  // The same file is refused for target 1, so the target decides which kinds of file are accepted.
  auto wrong_kind = testing::call(table, "inspect_firmware", Json{{"firmwarePath", (dir / "case.ufw").string()}, {"target", 1}});
  ASSERT_FALSE(wrong_kind.ok);
  EXPECT_EQ(wrong_kind.error(), "RX/TX 本地升级请选择 .fw/.rq52fw 固件包，或构建目录中的 ota_upd.bin/ota_temp.bin");

  // The path key is missing, so this fails before any file is opened.
  auto missing = testing::call(table, "inspect_firmware", Json{{"target", 6}});
  EXPECT_EQ(missing.error(),
            "invalid args `firmwarePath` for command `inspect_firmware`: command inspect_firmware missing required key firmwarePath");
}

}  // namespace dz::commands
