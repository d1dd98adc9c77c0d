// The screen modes as real processes of dezizovav-sim: capture files and
// pixels, UI state and input lines, and a whole UI batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>

#include "common/json.hpp"
#include "headless_checks.hpp"
#include "process_runner.hpp"
#include "sim/device_model.hpp"
#include "ui_capture_service/capture_image.hpp"
#include "support/screen/screen_test_support.hpp"

namespace dz::testing {
namespace {

namespace fs = std::filesystem;
using ui_capture_service::rgb565le_to_rgba;
using ui_capture_service::testing::files_in;
using ui_capture_service::testing::read_png;

// A frame whose every pixel differs from its neighbours and from every turn of it.
std::vector<uint8_t> frame(uint16_t width, uint16_t height, uint16_t seed) {
  // The result holds width * height * 2 bytes, row by row from the top, which is the layout the
  // tests later hand to rgb565le_to_rgba.
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // A step right adds 131 and a step down adds 7, so a shifted, mirrored or turned picture
      // cannot match. The cast keeps the low 16 bits. For x=1, y=0, seed=1 the word is 131 + 4099
      // = 4230, or 0x1086. Another seed moves the whole frame by a multiple of 4099, which lets a
      // test tell which view was captured.
      const uint16_t word = static_cast<uint16_t>(x * 131 + y * 7 + seed * 4099);
      // The low byte goes first, since the pixels are little-endian: 0x1086 is stored as 86 10.
      out.push_back(static_cast<uint8_t>(word));
      out.push_back(static_cast<uint8_t>(word >> 8));
    }
  }
  return out;
}

// screen is pasted in as JSON text, so it must be a complete object, "{}" at the least. The
// default capabilities 640 is 512 + 128; tests that pass 128 drop the 512 part and expect the
// capture to be refused.
std::string receiver_scenario(const std::string& screen, uint32_t capabilities = 640) {
  // Doubled braces are fmt's escape for literal ones; the two single pairs take capabilities and
  // screen. The text ends with "}]}" (device, list, root), and CaptureFailuresLeaveNoFile relies
  // on that ending to add a key to the device.
  return fmt::format(R"({{"timings": {{"deviceChoiceMs": 3000, "attemptPauseMs": 50}},
    "devices": [{{"role": "rx", "self": {{"version": {{"code": 65794, "name": "RX V1.0.2", "capabilities": {}}}}},
                  "screen": {}}}]}})",
                     capabilities, screen);
}

// Each test gets its own fixture object and so its own folder, but the runs inside one test share
// it: scenario.json is overwritten by the next run, while capture files pile up and can be counted
// at the end.
class HeadlessScreenModes : public ::testing::Test {
 protected:
  // mkdtemp writes the final name into pattern's own buffer and returns a pointer to it, so the
  // path must be copied out before the lambda returns. The check is a non-fatal EXPECT because
  // ASSERT needs a function returning void. On failure a path that should not exist stands in, as
  // building a path from a null pointer is undefined.
  fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "dz_headless_screen_XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    return fs::path(made ? made : "/nonexistent");
  }();
  // This is built from dir, so it must stay declared after it. The part up to "data" has to match
  // the LOCALAPPDATA that run() sets.
  fs::path captures = dir / "data" / "DeziZovav" / "captures";

  void TearDown() override {
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void write_file(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // options is taken by value, so the variables added here do not reach the caller's copy.
  ProcessResult run(const std::string& scenario, const Lines& args, ProcessOptions options = {}) {
    const auto file = dir / "scenario.json";
    // The temporary stream is closed at the end of this statement, so the scenario is complete on
    // disk before the process starts.
    std::ofstream(file) << scenario;
    options.env.push_back("DEZIZOVAV_SIM_SCENARIO=" + file.string());
    // This sends the program's data folder into the test's own, which keeps captures away from the
    // user's and lets TearDown remove them.
    options.env.push_back("LOCALAPPDATA=" + (dir / "data").string());
    auto result = run_process(DZ_SIM_EXECUTABLE, args, options);
    EXPECT_FALSE(result.killed);
    return result;
  }
};

Json json_after(const std::string& line, const std::string& tag) {
  EXPECT_TRUE(line.starts_with(tag + " ")) << line;
  // The extra 1 skips the space after the tag. A line shorter than that makes substr throw, which
  // also fails the test.
  return Json::parse(line.substr(tag.size() + 1));
}

TEST_F(HeadlessScreenModes, CaptureWritesAPortraitFrameUpright) {
  // The raw frame is portrait, 126 wide and 294 high, while the screen is 294x126, so the capture
  // has to turn it.
  const auto raw = frame(126, 294, 1);
  write_file(dir / "portrait.rgb565", raw);
  auto r = run(receiver_scenario(R"({"rawWidth": 126, "rawHeight": 294, "orientation": 0,
                                     "views": [{"focusedView": 1, "frame": "portrait.rgb565"}]})"),
               {"--headless-ui-capture", "--label", "front page"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Lines lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  const Json result = json_after(lines[0], "HEADLESS_UI_CAPTURE_JSON");
  // 25 is the 24 letters of the tag plus the space. Comparing text, not parsed values, also pins
  // the compact form of the line.
  EXPECT_EQ(lines[0].substr(25), to_compact(result));
  // The space in the label given becomes an underscore.
  EXPECT_EQ(result["label"], "front_page");
  EXPECT_EQ(result["orientation"], 1);
  EXPECT_EQ(result["actualPath"], kRx03);
  // The frame is 126 * 294 * 2 = 74088 bytes, and 1482 chunks fit pieces of 50 bytes with 38 in
  // the last. The path here is the one requested, whereas actualPath above is the one that
  // answered. The file name, checksum and time are taken from the JSON line, so the two lines must
  // agree.
  EXPECT_EQ(lines[1], fmt::format("HEADLESS_UI_CAPTURE_OK path={} png={} size=294x126 raw=126x294 chunks=1482 "
                                  "crc32=0x{:08x} elapsedMs={}",
                                  kRx01, result["path"].get<std::string>(), result["crc32"].get<uint32_t>(),
                                  result["elapsedMs"].get<uint64_t>()));
  // One capture leaves two files, the PNG and its metadata.
  ASSERT_EQ(files_in(captures).size(), 2u);
  EXPECT_EQ(fs::path(result["path"].get<std::string>()).parent_path(), captures);
  EXPECT_EQ(Json::parse(std::ifstream(result["metaPath"].get<std::string>())), result);

  const auto upright = read_png(result["path"].get<std::string>());
  const auto source = *rgb565le_to_rgba(raw, 126, 294);
  // These two must be fatal: the loop below indexes the picture by this size.
  ASSERT_EQ(upright.width, 294u);
  ASSERT_EQ(upright.height, 126u);
  // Source pixel (x, y) must land in row x, column 293 - y, a quarter turn clockwise: the top left
  // (0, 0) goes to the top right (row 0, column 293), and the bottom left (0, 293) to the top
  // left. Mismatches are counted so that a wrong turn gives one failure and not up to 37044.
  size_t differing = 0;
  for (uint32_t y = 0; y < 294; ++y)
    for (uint32_t x = 0; x < 126; ++x)
      differing += !std::equal(&source[(y * 126 + x) * 4], &source[(y * 126 + x) * 4 + 4],
                               &upright.rgba[(x * 294 + 293 - y) * 4]);
  EXPECT_EQ(differing, 0u);
}

TEST_F(HeadlessScreenModes, CaptureFailuresLeaveNoFile) {
  // The first two cases have the device describe a bad picture. 147 * 252 and 294 * 126 are both
  // 37044, so a check of the byte count alone would let the second shape through.
  expect_failure(run(receiver_scenario(R"({"metadata": {"chunkCount": 0}})"), {"--headless-ui-capture"}),
                 "invalid capture chunk count: 0");
  // Same pixel count as the screen, another shape.
  expect_failure(run(receiver_scenario(R"({"metadata": {"width": 147, "height": 252}})"), {"--headless-ui-capture"}),
                 "unsupported RX capture dimensions: 147x252, expected 294x126 landscape");
  // The fault repeats four times, matching the four attempts in the message, so no retry is left
  // to succeed. Naming the path ties the run to one collection.
  expect_failure(run(receiver_scenario(R"({"chunkFaults": [{"index": 7, "kind": "wrongIndex", "times": 4}]})"),
                     {"--headless-ui-capture", "--device-path", receiver_path(3)}),
                 "capture chunk read failed: index=7, capture chunk index mismatch: got 8, expected 7, attempt 4/4");
  expect_failure(run(receiver_scenario("{}", 128), {"--headless-ui-capture"}),
                 "current RX firmware does not support HID UI capture");
  EXPECT_TRUE(files_in(captures).empty());
  // A job that runs past the total time-out is answered at once.
  auto slow = receiver_scenario("{}");
  // The last "}]}" closes the device, the list and the root. Replacing it inserts the faults key
  // inside the device, and the new text closes all three again. At 5 ms a reply, some 60 delayed
  // replies use up the 300 ms allowed below.
  slow.replace(slow.rfind("}]}"), 3, R"(, "faults": [{"collection": 3, "commands": [12], "replyDelayMs": 5}]}]})");
  expect_failure(run(slow, {"--headless-ui-capture", "--total-timeout-ms", "300", "--device-path", receiver_path(3)}),
                 "UI capture超时，设备可能正忙，请重新连接后重试");
}

TEST_F(HeadlessScreenModes, StateAndInputLines) {
  // 5 is 1 + 4, two bits set, and just two of the six booleans in the expected line are true. The
  // null fields must be printed as null, not left out.
  const std::string scenario = receiver_scenario(R"({"views": [{"focusedView": 12}, {"focusedView": 13}],
      "state": {"flags": 5, "srcLevel": 3, "selected": null, "detail0": null, "detail1": null, "popup": null}})");
  auto state = run(scenario, {"--headless-ui-state"});
  ASSERT_EQ(state.exit_code, 0) << state.err;
  // Without --device-path the request goes to kRx01, yet kRx03 answers; both are reported.
  EXPECT_EQ(lines_of(state.out),
            (Lines{"HEADLESS_UI_STATE_JSON {\"version\":1,\"focusedView\":12,\"flags\":5,\"screenLocked\":true,"
                   "\"qsOverlay\":false,\"firstBoot\":true,\"chargerBox\":false,\"displayBlanked\":false,"
                   "\"displayDimmed\":false,\"srcLevel\":3,\"selected\":null,\"detail0\":null,\"detail1\":null,"
                   "\"popup\":null,\"requestedPath\":\"" + kRx01 + "\",\"actualPath\":\"" + kRx03 + "\"}",
                   "HEADLESS_UI_STATE_OK path=" + kRx01 + " view=12 flags=0x05"}));
  // --target belongs to the firmware mode; the screen modes refuse it.
  expect_failure(run(scenario, {"--headless-ui-state", "--target", "rx"}), "unknown argument: --target");

  // When a tap and a gesture are both given, the gesture wins and the tap is not reported.
  auto gesture = run(scenario, {"--headless-ui-input", "--tap", "1,2", "--gesture", "home", "--device-path", receiver_path(3)});
  ASSERT_EQ(gesture.exit_code, 0) << gesture.err;
  EXPECT_EQ(lines_of(gesture.out),
            (Lines{R"(HEADLESS_UI_INPUT_JSON {"action":"gesture:home","requestedPath":")" + kRx03 +
                       R"(","actualPath":")" + kRx03 + "\"}",
                   "HEADLESS_UI_INPUT_OK path=" + kRx03 + " actual=" + kRx03 + " action=gesture:home"}));
  // Spaces around the numbers are accepted and do not appear in the reported action.
  auto swipe = run(scenario, {"--headless-ui-input", "--swipe", " 200, 60 ,10,60"});
  ASSERT_EQ(swipe.exit_code, 0) << swipe.err;
  EXPECT_EQ(lines_of(swipe.out).at(1), "HEADLESS_UI_INPUT_OK path=" + kRx01 + " actual=" + kRx03 + " action=swipe:200,60->10,60");
  expect_failure(run(scenario, {"--headless-ui-input", "--x", "5"}), "tap y is required");
  // Gesture names are case-sensitive: "home" is accepted above.
  expect_failure(run(scenario, {"--headless-ui-input", "--gesture", "Home"}), "unsupported gesture: Home");

  // Without the capture capability only --force gets the input through.
  const std::string old = receiver_scenario("{}", 128);
  expect_failure(run(old, {"--headless-ui-input", "--tap", "10,300"}),
                 "current RX firmware does not support HID UI capture");
  // y=300 lies outside the 126-row screen and is still passed on as given.
  auto forced = run(old, {"--headless-ui-input", "--tap", "10,300", "--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(lines_of(forced.out).at(1), "HEADLESS_UI_INPUT_OK path=" + kRx01 + " actual=" + kRx03 + " action=tap:10,300");
}

// Screen results that cannot be written fail the run, on a full device and
// on a pipe whose reader has gone.
TEST_F(HeadlessScreenModes, ResultsThatCannotBeWrittenFailTheRun) {
  write_file(dir / "home.rgb565", frame(294, 126, 2));
  const std::string scenario = receiver_scenario(R"({"views": [{"focusedView": 12, "frame": "home.rgb565"}]})");
  // A single wait step can succeed without touching the screen, so what fails the batch is its
  // output.
  std::ofstream(dir / "manifest.json") << R"({"title": "one", "steps": [{"type": "wait", "waitMs": 1}]})";
  for (const Lines& args : {Lines{"--headless-ui-state"}, Lines{"--headless-ui-input", "--gesture", "home"},
                            Lines{"--headless-ui-capture"},
                            Lines{"--headless-ui-batch", "--manifest", (dir / "manifest.json").string(),
                                  "--output-dir", (dir / "batch").string()}}) {
    // The helper supplies the broken output through options, and run() adds the scenario and data
    // folder to it. args[0] names the mode in a failure.
    expect_results_unwritable([&](ProcessOptions options) { return run(scenario, args, options); }, args[0]);
  }
}

TEST_F(HeadlessScreenModes, BatchFilesEveryCaptureByItsSection) {
  // The seeds identify the views: 2 is home, 3 is menu.
  write_file(dir / "home.rgb565", frame(294, 126, 2));
  write_file(dir / "menu.rgb565", frame(294, 126, 3));
  const std::string scenario = receiver_scenario(
      R"({"views": [{"focusedView": 12, "frame": "home.rgb565"}, {"focusedView": 13, "frame": "menu.rgb565"}]})");
  // Left moves from view 12 to 13 and home moves back, so the captures see seeds 2, 3 and 2. The
  // conditional step and the optional tap without y are the two skipped ones, and neither fails
  // the run.
  std::ofstream(dir / "manifest.json") << R"({"title": "tour", "steps": [
    {"type": "capture", "label": "home"},
    {"type": "section", "section": "Main Menu"},
    {"type": "gesture", "gesture": "left", "waitMs": 5},
    {"type": "wait", "waitMs": 5},
    {"type": "capture", "id": "menu"},
    {"type": "conditional", "id": "tx-online"},
    {"type": "tap", "x": 3, "optional": true},
    {"type": "gesture", "gesture": "home"},
    {"type": "capture"}
  ]})";
  const fs::path out = dir / "batch";
  auto r = run(scenario, {"--headless-ui-batch", "--manifest", (dir / "manifest.json").string(), "--output-dir", out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Lines lines = lines_of(r.out);
  // Nine steps give nine event lines, at 0 to 8; the summary follows at 9 and the OK line at 10.
  ASSERT_EQ(lines.size(), 11u) << r.out;
  std::ifstream report_file(out / "batch_report.json");
  const Json report = Json::parse(report_file);
  EXPECT_EQ(json_after(lines[9], "HEADLESS_UI_BATCH_SUMMARY_JSON"), report);
  EXPECT_EQ(lines[10], fmt::format("HEADLESS_UI_BATCH_OK output={} captures=3 elapsedMs={}", out.string(),
                                   report["elapsedMs"].get<uint64_t>()));
  EXPECT_EQ(report["requestedPath"], kRx01);
  EXPECT_EQ(report["skipped"], 2);
  // Events are indexed from 0, so 6 is the seventh step, the tap. Its error is kept although the
  // step was optional.
  EXPECT_EQ(report["events"][6]["error"], "tap y is required");

  const fs::path c = out / "01_captures";
  // Captures before the first section go to "root". The leading number counts captures, while an
  // unnamed capture takes its step index: the last one is the third capture and step 8, hence
  // 003_capture_008.
  const struct {
    fs::path file;
    uint16_t seed;
  } copies[] = {{c / "root" / "001_home.png", 2}, {c / "Main_Menu" / "002_menu.png", 3},
                {c / "Main_Menu" / "003_capture_008.png", 2}};
  for (const auto& copy : copies) {
    // replace_extension changes the path in place, so it works on a copy.
    EXPECT_TRUE(fs::exists(fs::path(copy.file).replace_extension(".json"))) << copy.file;
    EXPECT_TRUE(read_png(copy.file).rgba == *rgb565le_to_rgba(frame(294, 126, copy.seed), 294, 126)) << copy.file;
  }
  EXPECT_EQ(files_in(captures).size(), 6u);  // the captures themselves stay in the captures folder
}

// DEL and C1 characters in a --device-path and in a manifest's value reach
// the JSON lines and the batch report escaped, as JSON allows, never raw for
// a terminal to act on; read back, they are the values given.
TEST_F(HeadlessScreenModes, ControlCharactersReachJsonLinesEscaped) {
  // A whole path (it holds '#') of no device: the tap fails and names it.
  const std::string path = "#rx\x7f\xc2\x9b" "2J";
  std::ofstream(dir / "manifest.json") << R"({"title": "tour\u009d0;x\u007f", "steps": [{"type": "tap", "x": 1, "y": 2}]})";
  const fs::path out = dir / "batch";
  auto batch = run(receiver_scenario("{}"), {"--headless-ui-batch", "--manifest", (dir / "manifest.json").string(),
                                             "--output-dir", out.string(), "--device-path", path});
  EXPECT_EQ(batch.exit_code, 1) << batch.err;
  std::ifstream report_file(out / "batch_report.json");
  const std::string report_text(std::istreambuf_iterator<char>(report_file), {});
  const auto raw = [](const std::string& text) {
    return text.find('\x7f') != std::string::npos || text.find("\xc2\x9b") != std::string::npos ||
           text.find("\xc2\x9d") != std::string::npos;
  };
  EXPECT_FALSE(raw(report_text)) << report_text;
  // The space after the colon shows that the report file is not in the compact form of the output
  // lines. The leading '#' is gone from the path.
  EXPECT_NE(report_text.find(R"("requestedPath": "rx\u007f\u009b2J")"), std::string::npos) << report_text;
  const Json report = Json::parse(report_text);
  // The literal is split because a hex escape takes every hex digit that follows: "\x9d0" would
  // swallow the 0.
  EXPECT_EQ(report["title"], "tour\xc2\x9d" "0;x\x7f");
  EXPECT_EQ(report["requestedPath"], path.substr(1));  // its short form
  const Lines lines = lines_of(batch.out);
  // The failed tap gives one event and the summary; no OK line follows.
  ASSERT_EQ(lines.size(), 2u) << batch.out;
  for (const auto& line : lines) EXPECT_FALSE(raw(line)) << line;
  EXPECT_NE(json_after(lines[0], "HEADLESS_UI_BATCH_EVENT_JSON")["error"].get<std::string>().find(path.substr(1)),
            std::string::npos);
  EXPECT_EQ(json_after(lines[1], "HEADLESS_UI_BATCH_SUMMARY_JSON"), report);
}

TEST_F(HeadlessScreenModes, BadManifestsAndOptionsCreateNothing) {
  const std::string scenario = receiver_scenario("{}");
  const fs::path out = dir / "batch";
  // 70000 is above 65535, the largest u16. The manifest here is a bare array of steps, a form the
  // failing run at the end also uses.
  std::ofstream(dir / "bad.json") << R"([{"type": "tap", "y": 70000}])";
  expect_failure(run(scenario, {"--headless-ui-batch", "--manifest", (dir / "bad.json").string(), "--output-dir", out.string()}),
                 "invalid value: integer `70000`, expected u16");
  std::ofstream(dir / "none.json") << R"({"title": "x"})";
  expect_failure(run(scenario, {"--headless-ui-batch", "--output-dir", out.string(), "--manifest", (dir / "none.json").string()}),
                 "UI batch manifest requires steps");
  // --manifest comes last and has no value, which counts as not given.
  expect_failure(run(scenario, {"--headless-ui-batch", "--output-dir", out.string(), "--manifest"}), "--manifest is required");
  // Here the manifest is a directory.
  expect_failure(run(scenario, {"--headless-ui-batch", "--manifest", dir.string(), "--output-dir", out.string()}),
                 "read UI batch manifest failed: Is a directory (os error 21)");
  // bad.json would give the u16 error, so this message shows that arguments are checked before the
  // manifest is read.
  expect_failure(run(scenario, {"--headless-ui-batch", "--manifest", (dir / "bad.json").string(), "now"}),
                 "unknown argument: now");
  // This covers the five runs above, four of which named the output folder.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(captures));

  // Failed steps end the run with the report written.
  std::ofstream(dir / "fails.json") << R"([{"type": "swipe", "x": 1}, {"type": "wait", "waitMs": 0}])";
  // The swipe lacks coordinates and fails, so the wait after it does not run.
  auto failed = run(scenario, {"--headless-ui-batch", "--manifest", (dir / "fails.json").string(), "--output-dir",
                               out.string(), "--device-path", receiver_path(1)});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "HEADLESS_FAIL headless UI batch finished with 1 failed step(s); report=" +
                            (out / "batch_report.json").string() + "\n");
  EXPECT_EQ(lines_of(failed.out).size(), 2u);  // the stop rule of the manifest: one event, the summary
}

}  // namespace
}  // namespace dz::testing
