/*
 * Checks pixel conversion, turning, orientation choice and the metadata parser on small inputs
 * built in memory, with no device or file involved. numbered and order_of work as a pair: one puts
 * an index into the first byte of each pixel, the other reads the indexes back, so a turn can be
 * compared as a short list. metadata builds a reply byte by byte, and the table of bad replies
 * depends on the order in which check_capture_metadata makes its checks.
 */
#include <gtest/gtest.h>

#include "ui_capture_service/capture_image.hpp"
#include "ui_capture_service/screen_capture.hpp"

namespace dz::ui_capture_service {
namespace {

// The pure colours show that each field reaches 255 without leaking into its neighbours. 0x0821
// sets the lowest bit of all three fields, giving 8, 4 and 8, because green has one bit more than
// the others.
TEST(CaptureImage, Rgb565WidensEveryField) {
  const struct {
    uint16_t word;
    std::array<uint8_t, 4> rgba;
  } cases[] = {
      {0xF800, {255, 0, 0, 255}}, {0x07E0, {0, 255, 0, 255}}, {0x001F, {0, 0, 255, 255}},
      {0x0821, {8, 4, 8, 255}},   {0xFFFF, {255, 255, 255, 255}}, {0x0000, {0, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    // Low byte first, the order in which rgb565le_to_rgba reads a word.
    const uint8_t raw[2] = {static_cast<uint8_t>(c.word), static_cast<uint8_t>(c.word >> 8)};
    auto rgba = rgb565le_to_rgba(raw, 1, 1);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(*rgba, std::vector<uint8_t>(c.rgba.begin(), c.rgba.end())) << std::hex << c.word;
  }
  const uint8_t three[3] = {};
  EXPECT_EQ(rgb565le_to_rgba(three, 1, 1).error(), "rgb565 length mismatch: got 3, expected 2");
}

// A 3 × 2 image whose pixels are numbered 0..5 in their first byte.
std::vector<uint8_t> numbered() {
  // Alpha is 255 and the other channels are 0, so the first byte alone tells the pixels apart.
  std::vector<uint8_t> out;
  for (uint8_t i = 0; i < 6; ++i) out.insert(out.end(), {i, 0, 0, 255});
  return out;
}

std::vector<uint8_t> order_of(const TurnedImage& image) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < image.rgba.size(); i += 4) out.push_back(image.rgba[i]);
  return out;
}

// The image is not square on purpose: a quarter turn must swap the sides to 2 × 3, and a mix-up of
// width and height would change the order.
TEST(CaptureImage, TurnsMovePixelsAsTheCodesSay) {
  // Source (3 wide, 2 high):  0 1 2
  //                           3 4 5
  const struct {
    uint8_t code;
    uint32_t width, height;
    std::vector<uint8_t> order;
  } cases[] = {
      {0, 3, 2, {0, 1, 2, 3, 4, 5}},
      {1, 2, 3, {3, 0, 4, 1, 5, 2}},  // clockwise
      {2, 2, 3, {2, 5, 1, 4, 0, 3}},  // counter-clockwise
      {3, 3, 2, {5, 4, 3, 2, 1, 0}},
  };
  for (const auto& c : cases) {
    auto turned = rotate_capture(numbered(), 3, 2, c.code);
    ASSERT_TRUE(turned) << int(c.code);
    EXPECT_EQ(turned->width, c.width);
    EXPECT_EQ(turned->height, c.height);
    EXPECT_EQ(order_of(*turned), c.order) << int(c.code);
  }
  // The buffer has the right length, so only the code can be refused.
  EXPECT_EQ(rotate_capture(numbered(), 3, 2, 5).error(), "unsupported capture orientation: 5");
}

// Codes 5 and 7 must come back unchanged for both shapes, so that rotate_capture can still refuse
// them.
TEST(CaptureImage, OrientationNormalisedBySide) {
  const struct {
    uint8_t code;
    uint32_t w, h;
    uint8_t applied;
  } cases[] = {{0, 294, 126, 0}, {1, 294, 126, 0}, {2, 294, 126, 0}, {3, 294, 126, 3}, {5, 294, 126, 5},
               {0, 126, 294, 1}, {3, 126, 294, 1}, {1, 126, 294, 1}, {2, 126, 294, 2}, {7, 126, 294, 7}};
  for (const auto& c : cases) EXPECT_EQ(normalize_orientation(c.code, c.w, c.h), c.applied) << int(c.code) << " " << c.w;
}

// Little-endian fields in the parser's order: opcode 1, capture id 9, width, height, format,
// orientation 0, total bytes, chunk count and the CRC 0x12345678. The fields fill 18 bytes; a
// smaller length cuts into the CRC and a larger one adds 0xEE filler.
std::vector<uint8_t> metadata(uint16_t w, uint16_t h, uint8_t format, uint32_t total, uint16_t chunks,
                              size_t length = 18) {
  std::vector<uint8_t> p{1, 9, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), format, 0,
                         uint8_t(total), uint8_t(total >> 8), uint8_t(total >> 16), uint8_t(total >> 24),
                         uint8_t(chunks), uint8_t(chunks >> 8), 0x78, 0x56, 0x34, 0x12};
  p.resize(length, 0xEE);
  return p;
}

// Several rows break more than one rule and expect the message of the earliest check. The row with
// width 0 also has format 2 and no chunks, yet must report empty dimensions. 294 × 126 × 2 = 74088
// is the size that the valid rows carry.
TEST(CaptureMetadataCheck, FirstFailingCheckInOrder) {
  const struct {
    std::vector<uint8_t> reply;
    std::string error;
  } cases[] = {
      {metadata(294, 126, 1, 74088, 1482, 17), "bad UI capture metadata"},
      {[] { auto p = metadata(294, 126, 1, 74088, 1482); p[0] = 2; return p; }(), "bad UI capture metadata"},
      {metadata(0, 126, 2, 0, 0), "capture metadata has empty dimensions"},
      {metadata(294, 126, 2, 1, 0), "unsupported capture format: 2"},
      {metadata(294, 126, 1, 1, 0), "invalid capture chunk count: 0"},
      {metadata(294, 126, 1, 1, 4097), "invalid capture chunk count: 4097"},
      {metadata(294, 126, 1, 74000, 1482), "capture size mismatch: metadata=74000 expected=74088"},
      {metadata(320, 240, 1, 153600, 3072), "unsupported RX capture dimensions: 320x240, expected 294x126 landscape"},
      // 65535 × 65535 × 2 needs 64 bits to compare.
      {metadata(65535, 65535, 1, 2, 4096), "capture size mismatch: metadata=2 expected=8589672450"},
  };
  for (const auto& c : cases) {
    auto checked = check_capture_metadata(c.reply);
    ASSERT_FALSE(checked) << c.error;
    EXPECT_EQ(checked.error(), c.error);
  }
  // The portrait shape is accepted too, and the 12 filler bytes after the fields are ignored.
  auto portrait = check_capture_metadata(metadata(126, 294, 1, 74088, 1482, 30));
  ASSERT_TRUE(portrait) << portrait.error();
  EXPECT_EQ(portrait->captureId, 9);
  EXPECT_EQ(portrait->crc32, 0x12345678u);
  EXPECT_EQ(portrait->chunkCount, 1482);
}

}  // namespace
}  // namespace dz::ui_capture_service
