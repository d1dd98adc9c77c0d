// The screen rows against the simulated receiver.
#include <gtest/gtest.h>

#include "support/app_log/test_env.hpp"
#include "commands/command_registry.hpp"
#include "support/commands/test_support.hpp"
#include "sim/family_device.hpp"
#include "sim/screen_device.hpp"
#include "sim/simulator.hpp"

namespace dz::commands {
namespace {

namespace fs = std::filesystem;
using testing::call;

// Calls the screen rows through a command table and compares their answers with what a simulated
// receiver and a recording launcher saw. For each test the fixture makes a fresh folder, points
// LOCALAPPDATA at it, resets the shared simulator, plugs in a receiver with family and screen
// behaviour, and only then registers the rows.
class FolderLauncher : public platform::Launcher {
 public:
  std::vector<fs::path> folders;
  Status spawn(const std::vector<std::string>&) override { return {}; }
  Status open_folder(const fs::path& folder) override {
    folders.push_back(folder);
    // Looks at the disk during the call, so the row must have made the folder by then or it
    // answers an error instead of null.
    if (!fs::is_directory(folder)) return Err("not a folder");
    return {};
  }
  Status open_url(const std::string&) override { return {}; }
};

class ScreenCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator->reset();
    auto family = sim::FamilyDeviceModel::receiver();
    family.self.identity.capabilities = 640;
    receiver = simulator->plug(sim::DeviceModel::receiver());
    sim::attach_family_device(*receiver, family);
    // The two views differ in focused_view, so the state answer shows which of them it was read
    // from.
    screen = sim::attach_screen_device(*receiver, sim::ScreenModel{.views = {{.focused_view = 21}, {.focused_view = 22}}});
    register_screen_commands(table, launcher);
  }

  // Members are initialised in the order they are declared: root has to come before env and
  // captures, which are built from it. The test's name in the folder keeps one test's captures out
  // of another's.
  fs::path root = app_log::fresh_dir(std::string("screen_commands_") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  app_log::ScopedEnv env{"LOCALAPPDATA", root.string()};
  std::shared_ptr<sim::Simulator> simulator = sim::install_process_simulator();
  std::shared_ptr<sim::SimDevice> receiver;
  std::shared_ptr<sim::ScreenDevice> screen;
  std::string path = sim::DeviceModel::receiver().path_of(1);
  FolderLauncher launcher;
  CommandTable table;
  fs::path captures = root / "DeziZovav" / "captures";
};

TEST_F(ScreenCommands, CaptureWithoutOrWithNullLabel) {
  for (const Json& payload : {Json{{"path", path}}, Json{{"path", path}, {"label", nullptr}}}) {
    auto answer = call(table, "capture_ui_screen", payload);
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json result = Json::parse(answer.text);
    // Parsing and writing the answer again must give the same text, which shows that the row
    // already answers in compact form.
    EXPECT_EQ(answer.text, to_compact(result));
    EXPECT_EQ(result["label"], "rx_ui");
    EXPECT_EQ(fs::path(result["path"].get<std::string>()).parent_path(), captures);
    EXPECT_TRUE(fs::exists(result["metaPath"].get<std::string>()));
    EXPECT_EQ(result["chunkCount"], 1482);
  }
}

TEST_F(ScreenCommands, InputAndStateRows) {
  auto sent = call(table, "send_ui_input", Json{{"path", path}, {"action", {{"kind", "gesture"}, {"gesture", "left"}}}});
  ASSERT_TRUE(sent.ok) << sent.text;
  EXPECT_EQ(Json::parse(sent.text)["action"], "gesture:left");
  // The action may also come as an array read by position: 10 and 300 land in x and y, and the
  // nulls leave the other fields unset.
  auto tapped = call(table, "send_ui_input", Json{{"path", path}, {"action", Json::parse(R"(["tap",null,10,300,null,null])")}});
  EXPECT_EQ(Json::parse(tapped.text)["action"], "tap:10,300");
  auto state = call(table, "query_ui_state", Json{{"path", path}});
  ASSERT_TRUE(state.ok) << state.text;
  EXPECT_EQ(Json::parse(state.text)["focusedView"], 22);
  // The raw text is compared because the order of the keys matters here, which a lookup in the
  // parsed object cannot show.
  EXPECT_TRUE(state.text.starts_with(R"({"version":1,"focusedView":22,"flags":0,)")) << state.text;
  auto swiped = call(table, "send_ui_input",
                     Json{{"path", path}, {"action", {{"kind", "swipe"}, {"x", 200}, {"y", 60}, {"x2", 20}, {"y2", 61}}}});
  ASSERT_TRUE(swiped.ok) << swiped.text;
  // The simulator's reading of what it received matches the back end's own description.
  std::vector<std::string> received;
  for (const auto& input : screen->inputs()) received.push_back(sim::describe_screen_input(input));
  EXPECT_EQ(received, (std::vector<std::string>{"gesture:left", "tap:10,300", Json::parse(swiped.text)["action"]}));

  // Taken before the three refused actions, so the equal count at the end proves that none of them
  // reached the device.
  const size_t inputs = screen->inputs().size();
  EXPECT_EQ(call(table, "send_ui_input", Json{{"path", path}, {"action", {{"kind", "tap"}, {"x", 70000}}}}).error(),
            "invalid args `action` for command `send_ui_input`: invalid value: integer `70000`, expected u16");
  EXPECT_EQ(call(table, "send_ui_input", Json{{"path", path}, {"action", {{"x", 1}}}}).error(),
            "invalid args `action` for command `send_ui_input`: missing field `kind`");
  EXPECT_EQ(call(table, "send_ui_input", Json{{"path", path}, {"action", {{"kind", "tap"}}}}).error(),
            "tap x is required");
  EXPECT_EQ(screen->inputs().size(), inputs);
}

TEST_F(ScreenCommands, TheCapturesFolderIsMadeBeforeItIsShown) {
  // Without this check the test could pass on a folder that was already there.
  ASSERT_FALSE(fs::exists(captures));
  auto opened = call(table, "open_capture_dir", Json::object());
  EXPECT_EQ(opened.text, "null");
  ASSERT_EQ(launcher.folders.size(), 1u);
  EXPECT_EQ(launcher.folders[0], captures);
  auto dir = call(table, "get_capture_dir", Json::object());
  EXPECT_EQ(Json::parse(dir.text), captures.string());
}

}  // namespace
}  // namespace dz::commands
