/*
 * Drives the AI minutes rows through the command table, JSON payload in and answer text out,
 * against a scripted audio host. One test follows a recording from start through stop, listing and
 * reveal to deletion; the other covers import, export and refused input. The audio host is
 * installed once for the suite, while each test has its own data folder, launcher and table.
 */
#include <gtest/gtest.h>

#include "support/ai_minutes/test_support.hpp"
#include "ai_minutes_service/wav_file.hpp"
#include "commands/command_registry.hpp"
#include "support/commands/test_support.hpp"

namespace dz::commands {
namespace {

using ai_minutes::testing::DataFolder;
using ai_minutes::testing::RecordingSink;
using testing::call;

// Starts nothing: folder openings are recorded and succeed, while spawn and open_url fail, so a
// row that relied on them would show an error.
class NoLauncher final : public platform::Launcher {
 public:
  Status spawn(const std::vector<std::string>&) override { return Err("no"); }
  Status open_folder(const std::filesystem::path& folder) override {
    opened.push_back(folder);
    return {};
  }
  Status open_url(const std::string&) override { return Err("no"); }
  std::vector<std::filesystem::path> opened;
};

class AiMinutesRows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The rows fetch the host from the platform layer instead of taking it as a parameter, so it
    // has to be in place before the first test.
    ASSERT_TRUE(platform::set_audio_host(std::make_shared<fakes::ScriptedAudioHost>(ai_minutes::testing::two_inputs())));
  }
  AiMinutesRows() { register_ai_minutes_commands(table, launcher); }
  DataFolder data;
  // Declared before the table, whose reveal row holds a reference to it, so it is destroyed after
  // the table.
  NoLauncher launcher;
  CommandTable table;
};

TEST_F(AiMinutesRows, ARecordingFromStartToDeletion) {
  auto inputs = call(table, "ai_minutes_list_audio_inputs", Json::object());
  ASSERT_TRUE(inputs.ok) << inputs.text;
  EXPECT_EQ(Json::parse(inputs.text)[1]["name"], "Line In RX");

  RecordingSink sink;
  AppHandle app{&sink, {}};
  auto started = call(table, "ai_minutes_start_capture", Json::object(), app);
  ASSERT_TRUE(started.ok) << started.text;
  const Json session = Json::parse(started.text);
  EXPECT_EQ(session["status"], "recording");
  EXPECT_EQ(session["channels"], 4);
  EXPECT_EQ(session["sampleRate"], 48000);
  const std::string id = session["id"];

  // These two refusals depend on the recording still running, so they come before the stop.
  EXPECT_EQ(call(table, "ai_minutes_start_capture", Json::object(), app).error(), "已有一个录制正在进行，请先停止");
  EXPECT_EQ(call(table, "ai_minutes_delete_session", Json{{"sessionId", id}}).error(), "该会话正在录制，请先停止录制");
  // Two events in the sink show that the recording was really under way before it is stopped.
  ASSERT_TRUE(sink.wait_for_count(2));
  auto stopped = call(table, "ai_minutes_stop_capture", Json{{"sessionId", id}});
  ASSERT_TRUE(stopped.ok) << stopped.text;
  EXPECT_EQ(Json::parse(stopped.text)["status"], "recorded");
  EXPECT_TRUE(Json::parse(stopped.text)["durationMs"].is_number());
  // The sink is local to this test, so the end of the recording is awaited while it still exists.
  ASSERT_TRUE(sink.wait_for_end());

  auto listed = call(table, "ai_minutes_list_sessions", Json::object());
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(Json::parse(listed.text).size(), 1u);
  // Text equality shows that the stored session is exactly the one the stop answered with.
  EXPECT_EQ(call(table, "ai_minutes_get_session", Json{{"sessionId", id}}).text, stopped.text);
  EXPECT_TRUE(call(table, "ai_minutes_reveal_session", Json{{"sessionId", id}}).ok);
  EXPECT_EQ(launcher.opened.back(), ai_minutes::session_dir(id));
  EXPECT_EQ(call(table, "ai_minutes_delete_session", Json{{"sessionId", id}}).text, "null");
  EXPECT_EQ(call(table, "ai_minutes_list_sessions", Json::object()).text, "[]");
}

TEST_F(AiMinutesRows, ImportExportAndBadInput) {
  const auto wav = data.dir() / "take.wav";
  // One second of silence: 44100 frames of 2 channels and 2 bytes are 176400 bytes, hence the 1000
  // ms expected below.
  ai_minutes::testing::write_file(wav, ai_minutes::pcm16_header(2, 44100, 176400) + std::string(176400, '\0'));
  auto imported = call(table, "ai_minutes_import_audio", Json{{"path", wav.string()}, {"title", nullptr}});
  ASSERT_TRUE(imported.ok) << imported.text;
  const Json session = Json::parse(imported.text);
  EXPECT_EQ(session["title"], "take");
  EXPECT_EQ(session["durationMs"], 1000);
  // A freshly imported session has audio but no text yet, so there is nothing to export.
  EXPECT_EQ(call(table, "ai_minutes_export_session",
                 Json{{"sessionId", session["id"]}, {"format", "md"}, {"targetPath", (data.dir() / "o.md").string()}})
                .error(),
            "该会话还没有可导出的转写或纪要内容");

  // A folder exists as a path but is not an audio file.
  EXPECT_EQ(call(table, "ai_minutes_import_audio", Json{{"path", data.dir().string()}}).error(),
            "selected audio file is not valid");
  // An id names a session folder, so one that would step out of its parent must be refused by each
  // of these rows.
  for (const char* command : {"ai_minutes_get_session", "ai_minutes_delete_session", "ai_minutes_reveal_session"}) {
    EXPECT_EQ(call(table, command, Json{{"sessionId", "../x"}}).error(), "invalid AI minutes session id") << command;
  }
  // The id is acceptable here; the refusal comes from no recording being active.
  EXPECT_EQ(call(table, "ai_minutes_stop_capture", Json{{"sessionId", "aim_1"}}).error(),
            "no AI minutes recording is running");
  // A number in quotes is not converted.
  EXPECT_EQ(call(table, "ai_minutes_start_capture", Json{{"desiredChannels", "4"}}).error(),
            "invalid args `desiredChannels` for command `ai_minutes_start_capture`: invalid type: string \"4\", "
            "expected u16");
  EXPECT_TRUE(call(table, "ai_minutes_get_session", Json::object()).error().starts_with("invalid args `sessionId`"));
}

}  // namespace
}  // namespace dz::commands
