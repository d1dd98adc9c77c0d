/*
 * Checks that tracked work counts as running until its reply is answered or dropped. No command is
 * dispatched: each test builds a request, passes it to track_long_work and answers it by hand. The
 * counts belong to the whole process, so a request left alive by one test would show in the next.
 */
#include "commands/long_work.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dz::commands {
namespace {

struct Answer {
  bool ok;
  std::string json_text;
};

// The callback keeps a reference to answer, so answer must outlive the request; even a dropped
// reply writes to it.
CommandRequest request(std::string command, std::optional<Answer>& answer) {
  return CommandRequest{std::move(command), Payload(Json::object()),
                        CommandReply([&answer](bool ok, std::string text) { answer = Answer{ok, std::move(text)}; }),
                        AppHandle{}};
}

using Kinds = std::vector<std::string>;

TEST(LongWork, EachLongCommandRunsAsItsKindUntilItsAnswerWhichPassesUnchanged) {
  const std::pair<const char*, const char*> cases[] = {
      {"prepare_upgrade", "write"},
      {"serial_upgrade", "write"},
      {"download_firmware_update", "firmwareDownload"},
      {"download_app_installer", "installerDownload"},
      {"ai_minutes_import_audio", "import"},
      {"ai_minutes_upload_session", "upload"},
      {"ai_minutes_export_session", "minutesExport"},
      {"export_diagnostics", "diagnosticsExport"},
  };
  for (const auto& [command, kind] : cases) {
    // Success and failure both have to end the work.
    for (bool ok : {true, false}) {
      std::optional<Answer> answer;
      CommandRequest call = request(command, answer);
      track_long_work(call);
      EXPECT_EQ(long_work_running(), Kinds{kind}) << command;
      if (ok) {
        call.reply.succeed(R"({"a":1})");
      } else {
        call.reply.fail("升级任务失败：\"x\"");
      }
      EXPECT_EQ(long_work_running(), Kinds{}) << command;
      ASSERT_TRUE(answer) << command;
      EXPECT_EQ(answer->ok, ok);
      const Json expected = ok ? Json{{"a", 1}} : Json("升级任务失败：\"x\"");
      EXPECT_EQ(Json::parse(answer->json_text), expected) << command;
    }
  }
}

// The export is tracked first but listed second, because the order comes from the kinds and not
// from the requests.
TEST(LongWork, KindsAreListedOnceInTheirOrderWhileAnyOfThemRuns) {
  std::optional<Answer> a, b, c;
  CommandRequest export_call = request("export_diagnostics", a);
  CommandRequest first_write = request("prepare_upgrade", b);
  CommandRequest second_write = request("serial_upgrade", c);
  for (CommandRequest* call : {&export_call, &first_write, &second_write}) track_long_work(*call);
  EXPECT_EQ(long_work_running(), (Kinds{"write", "diagnosticsExport"}));
  first_write.reply.succeed("null");
  // Two writes were counted, so the first answer lowers the count from 2 to 1 and the kind stays
  // listed.
  EXPECT_EQ(long_work_running(), (Kinds{"write", "diagnosticsExport"})) << "one write still runs";
  second_write.reply.succeed("null");
  export_call.reply.succeed("null");
  EXPECT_EQ(long_work_running(), Kinds{});
}

// Leaving the block destroys the wrapped reply, which lowers the count and delivers a failure.
TEST(LongWork, ADroppedReplyEndsTheWorkAndOtherCommandsAreNotCounted) {
  std::optional<Answer> answer;
  {
    CommandRequest call = request("download_firmware_update", answer);
    track_long_work(call);
    EXPECT_EQ(long_work_running(), Kinds{"firmwareDownload"});
  }
  EXPECT_EQ(long_work_running(), Kinds{});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);

  std::optional<Answer> other;
  for (const char* command : {"get_device_tree", "ai_minutes_list_sessions", "inspect_firmware"}) {
    CommandRequest read = request(command, other);
    track_long_work(read);
    // Checked while the request is still unanswered, so an empty list means that it was not
    // counted.
    EXPECT_EQ(long_work_running(), Kinds{}) << command;
  }
}

}  // namespace
}  // namespace dz::commands
