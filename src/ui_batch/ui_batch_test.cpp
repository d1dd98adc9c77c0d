// The batch runner on the simulated receiver: options, run order, steps,
// the stop rule, reports and the files it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fstream>

#include "hid_transport/hid_paths.hpp"
#include "ui_batch/ui_batch.hpp"
#include "ui_capture_service/capture_image.hpp"
#include "support/screen/screen_test_support.hpp"

namespace dz::ui_batch {
namespace {

namespace fs = std::filesystem;
namespace ucs = ui_capture_service;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// A file that cannot be opened reads as an empty string, so a wrong path shows up in the
// comparison or the JSON parse that follows.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Cuts off the tag and one blank; the rest of the line must parse as a single JSON value.
Json payload_of(const std::string& line, std::string_view tag) {
  EXPECT_TRUE(line.starts_with(std::string(tag) + " ")) << line;
  return Json::parse(line.substr(tag.size() + 1));
}

// Runs batches with the output lines collected in memory and a stand-alone device picker. The work
// folder is named after the test and emptied first, so files left by an earlier run cannot satisfy
// a check.
class BatchRun : public ucs::testing::ScreenSimTest {
 protected:
  void SetUp() override {
    ScreenSimTest::SetUp();
    work = ucs::testing::data_root() / ("batch_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(work);
    fs::create_directories(work);
    // Only the screen timings are replaced; the other batch timings keep their defaults, which the
    // 250 ms wait test depends on.
    ctx.timings.screen = timings;
    ctx.out = [this](const std::string& line) -> Status {
      lines.push_back(line);
      return {};
    };
    // A given path is handed back without counting, so picks tells how often the runner left the
    // choice of device to this picker.
    ctx.choose_receiver = [this](const std::optional<std::string>& given) -> Result<std::string> {
      if (given) return *given;
      ++picks;
      if (!device) return Err("no matching device with readable version");
      return path();
    };
  }

  // The file name is fixed, so a second call within a test overwrites the first manifest.
  fs::path manifest(const std::string& text) {
    const fs::path file = work / "manifest.json";
    std::ofstream(file) << text;
    return file;
  }

  Status run(const std::string& manifest_text, Lines extra = {}) {
    Lines args{"--manifest", manifest(manifest_text).string(), "--output-dir", (work / "out").string()};
    // The extra arguments come last, so an --output-dir among them overrides the "out" folder set
    // above. In that case report() does not find the run's file, as it looks in "out".
    args.insert(args.end(), extra.begin(), extra.end());
    return run_ui_batch(args, ctx);
  }

  Json report() { return Json::parse(read_text(work / "out" / "batch_report.json")); }

  fs::path work;
  UiBatchContext ctx;
  Lines lines;
  int picks = 0;
};

// Bad arguments and an unreadable manifest must fail before the output folder is made, a line is
// written or a device is picked. A trailing --manifest without its value gives the same error as a
// missing one, although a usable path came before it.
TEST_F(BatchRun, OptionsAreRefusedBeforeAnythingIsCreated) {
  const std::string m = manifest("[]").string();
  const fs::path out = work / "out";
  const struct {
    Lines args;
    std::string error;
  } cases[] = {
      {{"--manifest", m, "--output-dir", out.string(), "--verbose"}, "unknown argument: --verbose"},
      {{"extra", "--manifest", m}, "unknown argument: extra"},
      {{"--manifest", m, "--manifest"}, "--manifest is required"},
      {{"--output-dir", out.string()}, "--manifest is required"},
      {{"--manifest", (work / "none.json").string(), "--output-dir", out.string()},
       "read UI batch manifest failed: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_ui_batch(c.args, ctx).error(), c.error);
    EXPECT_FALSE(fs::exists(out)) << c.error;
  }
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(picks, 0);
}

// The output folder is printed by the rule of every result line: a line
// feed in its name is written escaped and starts no line of its own.
TEST_F(BatchRun, AnOutputFolderWithALineFeedStaysOnItsLine) {
  plug_screen();
  // The second half of the name imitates a result line, so an unescaped line feed would yield a
  // believable extra OK line.
  const fs::path out = work / "a\nHEADLESS_UI_BATCH_OK output=forged";
  ASSERT_TRUE(run("[]", {"--device-path", path(), "--output-dir", out.string()}));
  ASSERT_EQ(lines.size(), 2u);
  // The expected text holds a backslash and the letter n, two characters, in place of the line
  // feed.
  EXPECT_TRUE(lines[1].starts_with("HEADLESS_UI_BATCH_OK output=" + (work / "a").string() +
                                   "\\nHEADLESS_UI_BATCH_OK output=forged captures=0 "))
      << lines[1];
}

TEST_F(BatchRun, AnEmptyManifestStillReports) {
  plug_screen();
  ASSERT_TRUE(run("[]", {"--device-path", path()}));
  // No steps means no event lines, which leaves the summary and the OK line.
  ASSERT_EQ(lines.size(), 2u);
  const Json summary = payload_of(lines[0], "HEADLESS_UI_BATCH_SUMMARY_JSON");
  // The line is compact and the file is indented, so they are compared as parsed values.
  EXPECT_EQ(summary, report());
  EXPECT_EQ(summary["totalSteps"], 0);
  EXPECT_EQ(summary["events"], Json::array());
  EXPECT_EQ(summary["title"], nullptr);
  EXPECT_EQ(summary["requestedPath"], hid_transport::short_hid_path(path()));
  // Searched in the raw text, because parsing would hide how the empty list is laid out.
  EXPECT_TRUE(read_text(work / "out" / "batch_report.json").find("\"events\": []") != std::string::npos);
  EXPECT_EQ(lines[1], fmt::format("HEADLESS_UI_BATCH_OK output={} captures=0 elapsedMs={}", (work / "out").string(),
                                  summary["elapsedMs"].get<uint64_t>()));
  EXPECT_TRUE(fs::is_directory(work / "out" / "01_captures"));
  EXPECT_EQ(picks, 0);
}

TEST_F(BatchRun, StepsSectionsCopiesAndTheViewsTheInputsLedTo) {
  // Two views with different frames let the pictures taken before and after the first gesture be
  // told apart.
  plug_screen(sim::ScreenModel{.views = {{.focused_view = 12}, {.focused_view = 13}}});
  const Status outcome = run(R"({"title": "tour", "stopOnError": true, "steps": [
    {"type": "capture", "label": "home screen"},
    {"type": "Section", "section": "Main Menu / Settings"},
    {"type": "gesture", "gesture": "left", "waitMs": 0},
    {"type": "capture"},
    {"type": "swipe", "id": "back-swipe", "x": 10, "y": 60, "x2": 200, "y2": 60},
    {"type": "WAIT", "waitMs": 0},
    {"type": "condition", "id": "needs-tx"},
    {"type": "gesture", "label": "no gesture", "optional": true},
    {"type": "tap", "x": 5, "y": 6},
    {"type": "section"}
  ]})");
  ASSERT_TRUE(outcome) << outcome.error();
  // Ten event lines, the summary and the OK line.
  ASSERT_EQ(lines.size(), 12u);
  const Json r = report();
  EXPECT_EQ(r["title"], "tour");
  EXPECT_EQ(r["totalSteps"], 10);
  EXPECT_EQ(r["captures"], 2);
  EXPECT_EQ(r["failed"], 0);
  // The condition and the optional gesture step that names no gesture.
  EXPECT_EQ(r["skipped"], 2);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(payload_of(lines[i], "HEADLESS_UI_BATCH_EVENT_JSON"), r["events"][i]) << i;

  const auto& e = r["events"];
  const fs::path captures = work / "out" / "01_captures";
  EXPECT_EQ(e[0]["section"], "root");
  EXPECT_EQ(e[0]["label"], "home screen");
  EXPECT_EQ(e[0]["path"], (captures / "root" / "001_home_screen.png").string());
  EXPECT_EQ(e[0]["metaPath"], (captures / "root" / "001_home_screen.json").string());
  EXPECT_EQ(e[1]["stepType"], "section");
  // The section step itself is already reported under its new, sanitized section, while its label
  // keeps the original text.
  EXPECT_EQ(e[1]["section"], "Main_Menu_Settings");
  EXPECT_EQ(e[1]["label"], "Main Menu / Settings");
  EXPECT_EQ(e[2]["action"], "gesture:left");
  // Two counts meet here: the step is at index 3, which names the label, and it is the second
  // capture, which gives the file its 002.
  EXPECT_EQ(e[3]["label"], "capture_003");
  EXPECT_EQ(e[3]["path"], (captures / "Main_Menu_Settings" / "002_capture_003.png").string());
  EXPECT_EQ(e[4]["action"], "swipe:10,60->200,60");
  EXPECT_EQ(e[4]["label"], "back-swipe");
  // "WAIT" in the manifest is matched without regard to case and reported in lower case.
  EXPECT_EQ(e[5]["stepType"], "wait");
  EXPECT_EQ(e[5]["action"], "wait:0");
  EXPECT_EQ(e[6]["status"], "skipped");
  EXPECT_EQ(e[6]["error"], "requires external RX/device state");
  EXPECT_EQ(e[6]["label"], "needs-tx");
  EXPECT_EQ(e[7]["status"], "skipped");
  EXPECT_EQ(e[7]["error"], "gesture step requires gesture");
  EXPECT_EQ(e[8]["action"], "tap:5,6");
  EXPECT_EQ(e[8]["label"], nullptr);
  EXPECT_EQ(e[8]["id"], nullptr);
  EXPECT_EQ(e[8]["path"], nullptr);
  EXPECT_EQ(e[8]["error"], nullptr);
  // With no section, label or id to go by, the name falls back to "section".
  EXPECT_EQ(e[9]["section"], "section");
  // Only the three inputs that were sent reached the device.
  EXPECT_EQ(screen->inputs().size(), 3u);

  // Each copy holds the view the inputs had led to, and its sidecar.
  const auto first = ucs::testing::read_png(e[0]["path"].get<std::string>());
  const auto second = ucs::testing::read_png(e[3]["path"].get<std::string>());
  EXPECT_TRUE(first.rgba == *ucs::rgb565le_to_rgba(screen->frame_of(0), 294, 126));
  EXPECT_TRUE(second.rgba == *ucs::rgb565le_to_rgba(screen->frame_of(1), 294, 126));
  // Guards the two comparisons above: if both views had the same picture, they would prove nothing
  // about the gesture.
  EXPECT_FALSE(first.rgba == second.rgba);
  EXPECT_EQ(Json::parse(read_text(e[3]["metaPath"].get<std::string>()))["label"], "capture_003");
}

TEST_F(BatchRun, TheStopRuleAndOptionalFailures) {
  plug_screen();
  // The OPTIONAL mark stands right after the value of x, so replacing it with nothing or with ",
  // "optional": true" gives valid JSON both times. The tap has no y, which makes it fail.
  const std::string five = R"([{"type": "wait", "waitMs": 0}, {"type": "wait", "waitMs": 0},
    {"type": "Tap", "id": "t", "x": 1OPTIONAL}, {"type": "wait", "waitMs": 0}, {"type": "wait", "waitMs": 0}])";
  auto with = [&](const char* optional) {
    std::string text = five;
    text.replace(text.find("OPTIONAL"), 8, optional);
    return text;
  };
  // Both flags are given in each order to show that the last one decides; here that is the stop.
  auto stopped = run(with(""), {"--device-path", path(), "--continue-on-error", "--stop-on-error"});
  EXPECT_EQ(stopped.error(), "headless UI batch finished with 1 failed step(s); report=" +
                                 (work / "out" / "batch_report.json").string());
  ASSERT_EQ(lines.size(), 4u);  // three events and the summary
  Json r = report();
  // Five steps are counted although the batch stopped after the third.
  EXPECT_EQ(r["totalSteps"], 5);
  EXPECT_EQ(r["failed"], 1);
  EXPECT_EQ(r["events"][2]["stepType"], "Tap");
  EXPECT_EQ(r["events"][2]["error"], "tap y is required");
  EXPECT_EQ(r["events"][2]["label"], "t");

  // The fixture keeps collecting lines across runs, so they are cleared before the next count.
  lines.clear();
  EXPECT_FALSE(run(with(""), {"--device-path", path(), "--stop-on-error", "--continue-on-error"}));
  // Five events and the summary; a failed run ends with an error instead of an OK line.
  EXPECT_EQ(lines.size(), 6u);  // every step ran

  lines.clear();
  ASSERT_TRUE(run(with(", \"optional\": true"), {"--device-path", path(), "--stop-on-error"}));
  // Five events, the summary and the OK line: the optional failure neither stops the batch nor
  // fails it.
  ASSERT_EQ(lines.size(), 7u);
  r = report();
  EXPECT_EQ(r["skipped"], 1);
  EXPECT_EQ(r["failed"], 0);
  EXPECT_EQ(r["events"][2]["status"], "skipped");
  EXPECT_EQ(r["events"][2]["stepType"], "Tap");

  // The manifest's own rule applies without a flag.
  lines.clear();
  EXPECT_FALSE(run(R"({"stopOnError": false, "steps": [{"type": "dance"}, {"type": "wait", "waitMs": 0}]})",
                   {"--device-path", path()}));
  EXPECT_EQ(report()["events"][0]["error"], "unsupported batch step type: dance");
  // The second event shows that the batch went on after the unknown step type.
  EXPECT_EQ(report()["events"].size(), 2u);
}

TEST_F(BatchRun, AWaitWithoutWaitMsSleeps250) {
  plug_screen();
  ASSERT_TRUE(run(R"([{"type": "wait"}])", {"--device-path", path()}));
  const Json r = report();
  EXPECT_EQ(r["events"][0]["action"], "wait:250");
  // The step's clock starts before the sleep, so dropping part milliseconds cannot bring the value
  // below 250. There is no upper bound, as a busy machine may sleep longer.
  EXPECT_GE(r["events"][0]["elapsedMs"].get<uint64_t>(), 250u);
}

TEST(CaptureCopy, SourcesThatCannotBeReadGiveTheCopyTexts) {
  const fs::path dir = ucs::testing::data_root() / "copy_sources";
  fs::remove_all(dir);
  // Reading a folder fails, so the PNG copy gives the first error text while the metadata source
  // is still good.
  fs::create_directories(dir / "shot.png");  // a folder where the PNG should be
  std::ofstream(dir / "shot.json") << "{}";
  ASSERT_EQ(::mkfifo((dir / "shot.fifo").c_str(), 0600), 0);
  ucs::UiCaptureResult capture;
  capture.path = (dir / "shot.png").string();
  capture.metaPath = (dir / "shot.json").string();
  EXPECT_EQ(copy_capture_to_section(dir / "out", capture, "root", "a", 1).error(),
            "copy capture PNG failed: Is a directory (os error 21)");
  // A readable PNG takes the folder's place, so that the second call gets as far as the metadata.
  fs::remove(dir / "shot.png");
  std::ofstream(dir / "shot.png") << "png";
  capture.metaPath = (dir / "shot.fifo").string();  // no writer: a blocking open would hang
  EXPECT_EQ(copy_capture_to_section(dir / "out", capture, "root", "a", 1).error(),
            "copy capture metadata failed: not a regular file");
  // The PNG was copied before the metadata failed, and it is not removed again.
  EXPECT_EQ(read_text(dir / "out" / "01_captures" / "root" / "001_a.png"), "png");
  fs::remove_all(dir);
}

TEST_F(BatchRun, ACopyThatFailsStillCountsTheCapture) {
  plug_screen();
  // The target name is taken by a folder, which a file cannot replace, so the capture works and
  // its copy fails.
  fs::create_directories(work / "out" / "01_captures" / "root" / "001_x.png");  // a folder in the way
  auto outcome = run(R"([{"type": "capture", "id": "x"}, {"type": "capture", "label": "y"}])",
                     {"--device-path", path(), "--continue-on-error"});
  ASSERT_FALSE(outcome);
  const Json r = report();
  // Both pictures were taken, so both count; the failed copy shows up in the failed count instead.
  EXPECT_EQ(r["captures"], 2);
  EXPECT_EQ(r["failed"], 1);
  EXPECT_EQ(r["events"][0]["status"], "failed");
  EXPECT_TRUE(r["events"][0]["error"].get<std::string>().starts_with("copy capture PNG failed: ")) << r;
  EXPECT_EQ(r["events"][0]["path"], nullptr);
  // The failed copy used up 001, so the next capture is filed as 002.
  EXPECT_EQ(r["events"][1]["path"], (work / "out" / "01_captures" / "root" / "002_y.png").string());
  // The metadata copy is not tried once the PNG copy has failed.
  EXPECT_FALSE(fs::exists(work / "out" / "01_captures" / "root" / "001_x.json"));
}

TEST_F(BatchRun, WithoutADeviceTheFoldersStayEmpty) {
  // No screen is plugged in and no path is given, so the picker is asked once and returns its
  // error. By then the folders exist, but no step has run and no report is written.
  auto outcome = run(R"([{"type": "capture"}])");
  EXPECT_EQ(outcome.error(), "no matching device with readable version");
  EXPECT_EQ(picks, 1);
  EXPECT_TRUE(fs::is_directory(work / "out" / "01_captures"));
  EXPECT_TRUE(ucs::testing::files_in(work / "out" / "01_captures").empty());
  EXPECT_FALSE(fs::exists(work / "out" / "batch_report.json"));
}

TEST_F(BatchRun, TheDefaultFolderIsMadeNewBelowTheWorkingFolder) {
  plug_screen();
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process. It is put back before the first ASSERT,
  // because a failing ASSERT leaves the test at once.
  fs::current_path(work);
  const int64_t clock[] = {1'700'000'000'042, 1'700'000'000'042, 1'700'000'000'043};
  size_t calls = 0;
  // The first run uses one reading and the second uses two: 1700000000042 is taken, so it asks
  // again and gets 1700000000043. Further calls would repeat the last value instead of reading
  // past the array.
  ctx.unix_ms = [&] { return clock[std::min<size_t>(calls++, 2)]; };
  Lines args{"--manifest", manifest("[]").string(), "--device-path", path()};
  const Status first = run_ui_batch(args, ctx);   // takes ..._042
  const Status second = run_ui_batch(args, ctx);  // ..._042 is taken: ..._043
  fs::current_path(before);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  const fs::path base = work / "hardware-artifacts";
  // The name splits the milliseconds into seconds and a three-digit rest: 1700000000042 becomes
  // 1700000000_042.
  EXPECT_TRUE(fs::exists(base / "rx_ui_hid_batch_1700000000_042" / "batch_report.json"));
  EXPECT_TRUE(fs::exists(base / "rx_ui_hid_batch_1700000000_043" / "batch_report.json"));
}

}  // namespace
}  // namespace dz::ui_batch
