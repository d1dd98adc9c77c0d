// Captures from the simulated receiver: files, pixels, orientation, the
// metadata and chunk failures, the gate, the guard and the job's wait.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>

#include "device_service/candidates.hpp"
#include "device_service/device_job.hpp"
#include "device_service/in_flight_guard.hpp"
#include "hid_transport/hid_paths.hpp"
#include "ui_capture_service/capture_image.hpp"
#include "ui_capture_service/screen_capture.hpp"
#include "support/screen/screen_test_support.hpp"

namespace dz::ui_capture_service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::files_in;
using testing::read_png;

class ScreenCapture : public testing::ScreenSimTest {
 protected:
  // Goes through the guarded entry point, so each test also passes the in-flight guard and the
  // capability gate before the first screen request. The default of 300 ms for a request, instead
  // of the request's own 900, keeps the failing cases short.
  Result<UiCaptureResult> capture(std::optional<std::string> label = std::nullopt, uint32_t request_ms = 300) {
    return capture_ui_screen_guarded(path(), "ui capture", UiCaptureRequest{path(), std::move(label), request_ms},
                                     timings);
  }
  // Converts the simulator's own frame as 294 × 126, so it suits landscape frames that are stored
  // unturned; the portrait test has to compare pixel by pixel instead.
  std::vector<uint8_t> expected_rgba(size_t view = 0) {
    return *rgb565le_to_rgba(screen->frame_of(view), 294, 126);
  }
};

// A file that cannot be opened gives an empty string, so a missing sidecar shows up as a failed
// comparison and not as an exception.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Follows one good capture from the result's fields to the files on disk, with the simulator's
// frame as the reference for both pixels and checksum.
TEST_F(ScreenCapture, WritesThePngAndItsSidecar) {
  plug_screen();
  auto result = capture("home page");
  ASSERT_TRUE(result) << result.error();
  // The blank in the given label becomes an underscore, and the file name checked below carries
  // the same cleaned label.
  EXPECT_EQ(result->label, "home_page");
  EXPECT_EQ(result->width, 294);
  EXPECT_EQ(result->height, 126);
  EXPECT_EQ(result->rawWidth, 294);
  EXPECT_EQ(result->rawHeight, 126);
  EXPECT_EQ(result->format, "rgb565le");
  EXPECT_EQ(result->orientation, 0);
  // 294 × 126 pixels of two bytes make 74088. At 50 bytes a chunk that is 1481 full chunks (74050
  // bytes) and a last one of 38, hence 1482.
  EXPECT_EQ(result->totalBytes, 74088u);
  EXPECT_EQ(result->chunkCount, 1482);
  // The checksum covers the raw RGB565 bytes as sent, not the converted RGBA or the PNG.
  EXPECT_EQ(result->crc32, capture_crc32(screen->frame_of(0)));
  EXPECT_EQ(result->requestedPath, hid_transport::short_hid_path(path(1)));
  // The best candidate (the 1021-byte collection 3) answered.
  EXPECT_EQ(result->actualPath, hid_transport::short_hid_path(path(3)));

  const fs::path png = result->path;
  EXPECT_EQ(png.parent_path(), capture_dir());
  EXPECT_TRUE(png.filename().string().ends_with("_home_page.png")) << png;
  EXPECT_EQ(fs::path(result->metaPath), fs::path(result->path).replace_extension(".json"));
  const auto image = read_png(png);
  EXPECT_EQ(image.width, 294u);
  EXPECT_EQ(image.height, 126u);
  EXPECT_TRUE(image.rgba == expected_rgba());

  const std::string sidecar = read_text(result->metaPath);
  // The file must equal the returned result to the byte, elapsedMs included, so the sidecar has to
  // be written from the final values and not from an earlier state of the result.
  EXPECT_EQ(sidecar, *capture_result_json_pretty(*result));
  EXPECT_TRUE(sidecar.starts_with("{\n  \"path\": ")) << sidecar;
  EXPECT_FALSE(sidecar.ends_with("\n"));
  std::vector<std::string> keys;
  // The parsed value needs a name: items() refers to it, and a temporary inside the loop header
  // could be gone before the first key is read.
  const Json parsed = Json::parse(sidecar);
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  // The order counts as well as the set of keys: a JSON type that sorted its keys would put
  // actualPath first and fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "metaPath", "label", "width", "height", "rawWidth", "rawHeight",
                                            "format", "orientation", "totalBytes", "chunkCount", "crc32", "elapsedMs",
                                            "requestedPath", "actualPath"}));
  // Parsing the sidecar and writing it compactly must give the command's answer, which ties the
  // two output forms to the same keys, values and order.
  EXPECT_EQ(capture_result_json(*result), to_compact(Json::parse(sidecar)));
}

TEST_F(ScreenCapture, APortraitFrameIsTurnedUpright) {
  // The receiver announces orientation 0 here, yet the result below reports 1: the turn follows
  // from the raw frame being taller than wide.
  plug_screen(sim::ScreenModel{.raw_width = 126, .raw_height = 294, .orientation = 0});
  auto result = capture();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->label, "rx_ui");
  EXPECT_EQ(result->rawWidth, 126);
  EXPECT_EQ(result->rawHeight, 294);
  EXPECT_EQ(result->width, 294);
  EXPECT_EQ(result->height, 126);
  EXPECT_EQ(result->orientation, 1);
  const auto raw = *rgb565le_to_rgba(screen->frame_of(0), 126, 294);
  const auto image = read_png(result->path);
  // Stops the test on a wrong width, because the index arithmetic below takes rows of 294 pixels
  // for granted.
  ASSERT_EQ(image.width, 294u);
  // A quarter turn clockwise: source (x, y) lands at column 293 - y, row x.
  bool same = true;
  // Each step compares the four RGBA bytes of one pixel and the loops end at the first difference.
  // Source (0, 0) must be found at column 293 of row 0, and source (125, 293) at column 0 of row
  // 125.
  for (uint32_t y = 0; y < 294 && same; ++y)
    for (uint32_t x = 0; x < 126 && same; ++x)
      same = std::equal(&raw[(y * 126 + x) * 4], &raw[(y * 126 + x) * 4 + 4], &image.rgba[(x * 294 + 293 - y) * 4]);
  EXPECT_TRUE(same);
}

TEST_F(ScreenCapture, QuarterTurnsOfALandscapeFrameAreIgnored) {
  // A landscape frame already has the final shape, so the announced 2 has no effect on the pixels.
  // The result's orientation is the turn applied, not the value announced.
  plug_screen(sim::ScreenModel{.orientation = 2});
  auto result = capture();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->orientation, 0);
  EXPECT_TRUE(read_png(result->path).rgba == expected_rgba());
}

// The count of chunk requests shows where each capture stopped: 0 means the metadata was refused
// before the transfer, 1481 or 1482 that the fault surfaced during or after it. The orientation is
// among the late checks, so its case still reads all 1482 chunks.
TEST_F(ScreenCapture, MetadataAndTransferFailuresLeaveNoFile) {
  using M = sim::ScreenMetadataOverride;
  // An empty error marks the CRC case, whose text depends on the frame and is built in the loop.
  // The 147 × 252, 252 × 147 and 196 × 189 cases also come to 74088 bytes, so they pass the size
  // check and fail only on the screen size. With 1481 chunks announced, index 1480 counts as the
  // last and is expected to carry the remaining 74088 - 74000 = 88 bytes, which explains the
  // anomaly (1480, 50, 88).
  const struct {
    M metadata;
    std::string error;
    size_t chunk_requests;
  } cases[] = {
      {M{.chunk_count = 0}, "invalid capture chunk count: 0", 0},
      {M{.chunk_count = 4097}, "invalid capture chunk count: 4097", 0},
      {M{.format = 3}, "unsupported capture format: 3", 0},
      {M{.total_bytes = 74000}, "capture size mismatch: metadata=74000 expected=74088", 0},
      {M{.width = 320, .height = 240, .total_bytes = 153600},
       "unsupported RX capture dimensions: 320x240, expected 294x126 landscape", 0},
      {M{.width = 147, .height = 252, .total_bytes = 74088},
       "unsupported RX capture dimensions: 147x252, expected 294x126 landscape", 0},
      {M{.width = 252, .height = 147, .total_bytes = 74088},
       "unsupported RX capture dimensions: 252x147, expected 294x126 landscape", 0},
      {M{.width = 196, .height = 189, .total_bytes = 74088},
       "unsupported RX capture dimensions: 196x189, expected 294x126 landscape", 0},
      {M{.orientation = 5}, "unsupported capture orientation: 5", 1482},
      {M{.chunk_count = 1500}, "capture chunk offset out of range: index=1482 offset=74100 total=74088", 1482},
      {M{.chunk_count = 1481},
       "capture length mismatch: got 74050, expected 74088, chunks=1481, anomalies=[(1480, 50, 88)], "
       "last=[50, 50, 50, 50, 50, 50, 50, 50]",
       1481},
      {M{.crc32 = 0x0000ABCD}, "", 1482},
  };
  for (const auto& c : cases) {
    // Each case starts from a reset simulator, since the request counts and the empty folder are
    // checked for this case alone.
    sim->reset();
    plug_screen(sim::ScreenModel{.metadata = c.metadata});
    auto result = capture();
    ASSERT_FALSE(result) << c.error;
    const std::string expected =
        c.error.empty() ? fmt::format("capture crc32 mismatch: got 0x{:08x}, expected 0x0000abcd",
                                      capture_crc32(screen->frame_of(0)))
                        : c.error;
    EXPECT_EQ(result.error(), expected);
    // Counts the screen command 0x0C with operation 2, the chunk read, leaving the metadata
    // request out.
    EXPECT_EQ(requests_of(0x0C, 2), c.chunk_requests) << c.error;
    EXPECT_TRUE(files_in(capture_dir()).empty()) << c.error;
  }
}

// A chunk gets four attempts, so a fault repeated four times ends the capture, while one repeated
// once or twice is overcome by a later attempt.
TEST_F(ScreenCapture, ChunkAttemptsAndTheirTexts) {
  using K = sim::ChunkFaultKind;
  // The short chunks arrive ten bytes under their due length: 40 for 50, and 28 for the 38 that
  // remain at index 1481. A duplicated reply must not disturb the chunks after it.
  const struct {
    sim::ChunkFault fault;
    std::string error;  // empty: the capture succeeds
  } cases[] = {
      {{7, K::WrongIndex, 4},
       "capture chunk read failed: index=7, capture chunk index mismatch: got 8, expected 7, attempt 4/4"},
      {{7, K::WrongIndex, 2}, ""},
      {{3, K::Short, -1}, "capture chunk length mismatch: index=3, got 40, expected 50, attempt 4/4"},
      {{1481, K::Short, -1}, "capture chunk length mismatch: index=1481, got 28, expected 38, attempt 4/4"},
      {{5, K::WrongCaptureId, 4}, "capture chunk read failed: index=5, bad UI capture chunk, attempt 4/4"},
      {{9, K::Silent, 4}, "capture chunk read failed: index=9, hid worker error: timeout, attempt 4/4"},
      {{9, K::Silent, 1}, ""},
      {{0, K::Duplicate, -1}, ""},
  };
  for (const auto& c : cases) {
    sim->reset();
    plug_screen(sim::ScreenModel{.chunk_faults = {c.fault}});
    // A silent chunk costs the whole time-out at each attempt, so 100 ms keeps the four-attempt
    // case quick.
    auto result = capture(std::nullopt, 100);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      // Success alone would not reveal a chunk stored twice or in the wrong place; the pixels do.
      EXPECT_TRUE(read_png(result->path).rgba == expected_rgba());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST_F(ScreenCapture, TheFirstAnsweringCandidateServesEveryChunk) {
  plug_screen();
  // Collection 3 is the first candidate, so its silence on the screen command moves the capture on
  // to collection 1.
  device->set_faults(3, sim::FaultScript{.commands = {0x0C}, .silent = true});
  auto result = capture(std::nullopt, 150);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->actualPath, hid_transport::short_hid_path(path(1)));
  size_t on_col1 = 0;
  for (const auto& r : device->requests())
    if (r.command == 0x0C && r.payload[0] == 2) on_col1 += r.collection == 1;
  // Exactly one request for each chunk reached collection 1, so the candidate that answered the
  // metadata was kept for the transfer without repeats.
  EXPECT_EQ(on_col1, 1482u);

  // No candidate answers: every one is named with its failure.
  sim->reset();
  plug_screen();
  for (uint8_t c : {1, 3, 4}) device->set_faults(c, sim::FaultScript{.commands = {0x0C}, .device_error = 4});
  auto refused = capture();
  ASSERT_FALSE(refused);
  // Every candidate in order, the raw path's texts as the worker's.
  const auto candidates = device_service::candidate_hid_paths(path());
  EXPECT_TRUE(refused.error().starts_with(
      "vid_10d6&pid_1234&mi_00&col03: hid worker error: device returned error 4; "
      "vid_10d6&pid_1234&mi_00&col01: protocol error: device returned error 4; "))
      << refused.error();
  // The separators stand between the parts, so the count starts at one; each search resumes two
  // characters on, past the separator just found.
  size_t parts = 1;
  for (size_t at = refused.error().find("; "); at != std::string::npos; at = refused.error().find("; ", at + 2)) ++parts;
  EXPECT_EQ(parts, candidates.size());
}

// A malformed reply still counts as an answer: the single request shows that no further candidate
// is tried, unlike after silence or a device error.
TEST_F(ScreenCapture, AShortMetadataReplyEndsTheCapture) {
  plug_screen();
  int asked = 0;
  device->set_handler(0x0C, [&](const sim::SimRequest&, sim::SimDevice&) {
    ++asked;
    return sim::SimReply::ok(std::vector<uint8_t>(17, 1));
  });
  auto result = capture();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "bad UI capture metadata");
  EXPECT_EQ(asked, 1);
}

// The two cases are a receiver that reports no capabilities at all and one that reports a set
// without the screen capture bit; each has its own text.
TEST_F(ScreenCapture, TheGateRefusesBeforeAnyScreenTraffic) {
  for (auto [caps, text] : {std::pair<std::optional<uint32_t>, std::string>{std::nullopt,
                                                                            "current RX firmware does not report capabilities"},
                            {0x80, "current RX firmware does not support HID UI capture"}}) {
    sim->reset();
    plug_screen({}, caps);
    auto result = capture();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), text);
    EXPECT_EQ(requests_of(0x0C), 0u);
  }
}

TEST_F(ScreenCapture, ABusyPathIsSkippedWithItsGuardLabel) {
  plug_screen();
  // The guard stays held until the test ends. The refusal names the label of the request turned
  // away, not that of the holder.
  auto held = device_service::DeviceCommandGuard::acquire(path(), "ui state");
  ASSERT_TRUE(held);
  // Ten seconds is far more than a refusal takes, so the error comes from the guard and not from
  // the job's wait.
  auto result = ui_capture_job("UI capture", 10s, UiCaptureRequest{path(), std::nullopt, 300}, timings);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "ui capture busy, skipped duplicate request");
  EXPECT_EQ(requests_of(0x0C), 0u);
}

TEST_F(ScreenCapture, ACaptureOutlivingItsWaitStillWritesItsFiles) {
  plug_screen();
  // One millisecond on each of more than 1482 replies already adds up to about 1.5 seconds, well
  // beyond the 100 ms wait.
  device->set_faults(3, sim::FaultScript{.commands = {0x0C}, .reply_delay_ms = 1});
  auto result = ui_capture_job("UI capture", 100ms, UiCaptureRequest{path(), "late", 900}, timings);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "UI capture超时，设备可能正忙，请重新连接后重试");
  // The capture runs on under its guard and writes both files.
  EXPECT_FALSE(device_service::wait_until_device_path_free(path(), 0ms));
  ASSERT_TRUE(eventually([&] { return files_in(capture_dir()).size() == 2; }, 60s));
  // Two names in the folder do not prove that both files are complete; the released guard shows
  // that the capture has ended, so the reads below come after it.
  EXPECT_TRUE(device_service::wait_until_device_path_free(path(), 60s));
  const auto files = files_in(capture_dir());
  // Both files share one stem and ".json" sorts before ".png", which is why the sidecar is first
  // and the image second.
  EXPECT_TRUE(files[0].string().ends_with("_late.json"));
  EXPECT_TRUE(read_png(files[1]).rgba == expected_rgba());
}

}  // namespace
}  // namespace dz::ui_capture_service
