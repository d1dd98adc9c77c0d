/*
 * Checks label cleaning, time stamps, PNG writing and the captures folder against real files under
 * the test data root. The PNG tests write through the production functions and read the result
 * back with read_png, so encoder and file handling are checked together. Each test that needs an
 * empty place clears its own folder or file first, because an existing name makes a write fail.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ui_capture_service/capture_files.hpp"
#include "support/screen/screen_test_support.hpp"

namespace dz::ui_capture_service {
namespace {

namespace fs = std::filesystem;
using testing::data_root;
using testing::read_png;

TEST(CaptureLabel, CleanedForFileNames) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"home page", "home_page"},
      {"__a__b__", "a_b"},
      {"\xE4\xB8\xBB\xE9\xA1\xB5", "rx_ui"},  // two Chinese characters
      {"____", "rx_ui"},
      {"", "rx_ui"},
      {"a-b_c", "a-b_c"},
      {"x\xE4\xB8\xBBy", "x_y"},  // one '_' per character, not per byte
      {std::string(60, 'q'), std::string(48, 'q')},
      {"a/../b\\c:d", "a_b_c_d"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_capture_label(c.in), c.out) << c.in;
  // The mapping alone keeps runs: the space and the Chinese character give one '_' each, and
  // joining them is left to collapse_and_trim.
  EXPECT_EQ(map_label_chars("a \xE4\xB8\xBB-"), "a__-");
}

TEST(CaptureTimestamp, SecondsAndThreeMillisecondDigits) {
  // 1700000000042 ms splits into 1700000000 s and 42 ms, padded to "042".
  EXPECT_EQ(capture_timestamp_at(1'700'000'000'042) + "_" + sanitize_capture_label("rx_ui"), "1700000000_042_rx_ui");
  EXPECT_EQ(capture_timestamp_at(5), "0_005");
  EXPECT_EQ(capture_timestamp_at(-1500), "0_000");
}

TEST(CapturePng, EncodedPixelsReadBackUnchanged) {
  const uint32_t w = 7, h = 3;
  std::vector<uint8_t> rgba(w * h * 4);
  // 37 is odd, so the 84 bytes of this image all differ and a swapped channel, pixel or row cannot
  // go unnoticed.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 37 + 11);
  const fs::path dir = data_root() / "png_roundtrip";
  fs::create_directories(dir);
  const fs::path file = dir / "image.png";
  // A file left by an earlier run would make the first write fail with name_taken.
  fs::remove(file);
  ASSERT_TRUE(write_capture_png(file, rgba, w, h));
  const auto image = read_png(file);
  EXPECT_EQ(image.width, w);
  EXPECT_EQ(image.height, h);
  EXPECT_EQ(image.rgba, rgba);

  // A second write under that name fails and leaves the first file as it was.
  std::vector<uint8_t> other(rgba.size(), 1);
  auto again = write_capture_png(file, other, w, h);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().name_taken);
  EXPECT_TRUE(again.error().text.starts_with("create png failed: ")) << again.error().text;
  EXPECT_EQ(read_png(file).rgba, rgba);
  EXPECT_EQ(testing::files_in(dir).size(), 1u);  // no temporary file left behind

  // One row more asks for 7 × 4 × 4 = 112 bytes, while the buffer holds 84.
  EXPECT_EQ(encode_rgba_png(rgba, w, h + 1).error(), "write png failed: image data does not match its size");
}

TEST(CapturePng, ATakenNameGetsAFreshTimeStamp) {
  const fs::path dir = data_root() / "png_collision";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "1700000000_042_rx_ui.png") << "another capture";
  const std::vector<uint8_t> rgba(2 * 2 * 4, 0x7F);
  // The first two stamps hit the file planted above and the third is free, so success takes two
  // retries. The index is held at 2, so further calls would repeat the last value.
  int64_t clock[] = {1'700'000'000'042, 1'700'000'000'042, 1'700'000'000'043};
  size_t calls = 0;
  const auto stamp = [&] { return capture_timestamp_at(clock[std::min<size_t>(calls++, 2)]); };
  auto names = write_capture_files(dir, "rx_ui", rgba, 2, 2, stamp);
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(names->png, dir / "1700000000_043_rx_ui.png");
  EXPECT_EQ(names->json, dir / "1700000000_043_rx_ui.json");
  EXPECT_EQ(read_png(names->png).rgba, rgba);
  std::ifstream kept(dir / "1700000000_042_rx_ui.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "another capture");

  // A folder that cannot take files fails with the creation text and leaves
  // nothing; an image that is not its size fails before any file is made.
  auto refused = write_capture_files(dir / "missing", "rx_ui", rgba, 2, 2);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("create png failed: ")) << refused.error();
  // 2 × 3 pixels need 24 bytes and the buffer has 16. This is not a taken name, so it returns
  // without a retry.
  EXPECT_EQ(write_capture_files(dir, "rx_ui", rgba, 2, 3).error(),
            "write png failed: image data does not match its size");
  // The planted file and the one new PNG: write_capture_files only names the JSON and does not
  // create it.
  EXPECT_EQ(testing::files_in(dir).size(), 2u);
}

TEST(CaptureDir, CreatedUnderThePerUserFolder) {
  data_root();
  // With the folder gone, the directory check below passes only if get_capture_dir creates it.
  fs::remove_all(capture_dir());
  auto dir = get_capture_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(fs::path(*dir), data_root() / "DeziZovav" / "captures");
  EXPECT_TRUE(fs::is_directory(*dir));
}

}  // namespace
}  // namespace dz::ui_capture_service
