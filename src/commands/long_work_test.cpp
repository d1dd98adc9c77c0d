#include "commands/long_work.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace dz::commands {
namespace {

struct Answer {
  bool ok;
  std::string json_text;
};

CommandRequest request(std::string command, std::optional<Answer>& answer) {
  return CommandRequest{std::move(command), Payload(Json::object()),
                        CommandReply([&answer](bool ok, std::string text) { answer = Answer{ok, std::move(text)}; }),
                        AppHandle{}};
}

TEST(LongWork, AWriteOrDownloadRunsUntilItsAnswerWhichPassesUnchanged) {
  for (const char* command : {"prepare_upgrade", "serial_upgrade", "download_firmware_update", "download_app_installer"}) {
    for (bool ok : {true, false}) {
      std::optional<Answer> answer;
      CommandRequest call = request(command, answer);
      track_long_work(call);
      EXPECT_TRUE(long_work_running()) << command;
      if (ok) {
        call.reply.succeed(R"({"a":1})");
      } else {
        call.reply.fail("升级任务失败：\"x\"");
      }
      EXPECT_FALSE(long_work_running()) << command;
      ASSERT_TRUE(answer) << command;
      EXPECT_EQ(answer->ok, ok);
      const Json expected = ok ? Json{{"a", 1}} : Json("升级任务失败：\"x\"");
      EXPECT_EQ(Json::parse(answer->json_text), expected) << command;
    }
  }
}

TEST(LongWork, ADroppedReplyEndsTheWorkAndOtherCommandsAreNotCounted) {
  std::optional<Answer> answer;
  {
    CommandRequest call = request("download_firmware_update", answer);
    track_long_work(call);
    EXPECT_TRUE(long_work_running());
  }
  EXPECT_FALSE(long_work_running());
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);

  std::optional<Answer> other;
  CommandRequest read = request("get_device_tree", other);
  track_long_work(read);
  EXPECT_FALSE(long_work_running());
}

}  // namespace
}  // namespace dz::commands
