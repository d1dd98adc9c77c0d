/*
 * Turns raw screen bytes into an upright RGBA image and computes their checksum. The functions
 * share no state and are meant to be chained: the CRC is taken over the raw bytes,
 * rgb565le_to_rgba widens them, normalize_orientation picks the code from the image's shape, and
 * rotate_capture applies it. Both image functions compare the buffer length with the dimensions
 * before touching a pixel, so their loops need no bounds checks.
 */
#include "ui_capture_service/capture_image.hpp"

#include <fmt/format.h>
#include <zlib.h>

namespace dz::ui_capture_service {

uint32_t capture_crc32(std::span<const uint8_t> bytes) {
  // This call yields zlib's starting value, which is also the result for empty input.
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt; feed large inputs in pieces.
  while (!bytes.empty()) {
    const size_t piece = std::min<size_t>(bytes.size(), 1u << 30);
    crc = crc32(crc, bytes.data(), static_cast<uInt>(piece));
    bytes = bytes.subspan(piece);
  }
  return static_cast<uint32_t>(crc);
}

Result<std::vector<uint8_t>> rgb565le_to_rgba(std::span<const uint8_t> raw, uint32_t width, uint32_t height) {
  // Widened before multiplying, as the product of two 32-bit sides can exceed 32 bits.
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  if (raw.size() != pixels * 2) return Err(fmt::format("rgb565 length mismatch: got {}, expected {}", raw.size(), pixels * 2));
  std::vector<uint8_t> out(pixels * 4);
  uint8_t* o = out.data();
  for (size_t i = 0; i < raw.size(); i += 2, o += 4) {
    const uint16_t word = static_cast<uint16_t>(raw[i] | (raw[i + 1] << 8));
    const uint8_t r = static_cast<uint8_t>(word >> 11), g = static_cast<uint8_t>((word >> 5) & 0x3F),
                  b = static_cast<uint8_t>(word & 0x1F);
    // Repeating the top bits makes full scale reach 255: red 31 gives 248 | 7 = 255, where a plain
    // shift would stop at 248. Green has six bits, so 63 gives 252 | 3 = 255.
    o[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
    o[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
    o[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
    o[3] = 255;
  }
  return out;
}

Result<TurnedImage> rotate_capture(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                   uint8_t orientation) {
  if (orientation > 3) return Err(fmt::format("unsupported capture orientation: {}", orientation));
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  if (rgba.size() != pixels * 4) return Err(fmt::format("rgba length mismatch: got {}, expected {}", rgba.size(), pixels * 4));
  TurnedImage out;
  const bool quarter = orientation == 1 || orientation == 2;
  out.width = quarter ? height : width;
  out.height = quarter ? width : height;
  if (orientation == 0) {
    out.rgba.assign(rgba.begin(), rgba.end());
    return out;
  }
  out.rgba.resize(rgba.size());
  // Walks the source and computes each pixel's target. In a 3 × 2 image turned clockwise, the top
  // left pixel goes to column 2 - 1 - 0 = 1 of row 0, the top right corner of the 2 × 3 result.
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t col = 0, row = 0;
      switch (orientation) {
        case 1: col = height - 1 - y; row = x; break;
        case 2: col = y; row = width - 1 - x; break;
        // Only code 3 gets here: 0 has returned and larger codes were refused.
        default: col = width - 1 - x; row = height - 1 - y; break;
      }
      const uint8_t* from = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
      uint8_t* to = out.rgba.data() + (static_cast<size_t>(row) * out.width + col) * 4;
      std::copy(from, from + 4, to);
    }
  }
  return out;
}

// Square images and codes above 3 pass through unchanged, which leaves the refusal of unknown
// codes to rotate_capture. A landscape image keeps its half turn.
uint8_t normalize_orientation(uint8_t orientation, uint32_t width, uint32_t height) {
  if (width > height && (orientation == 1 || orientation == 2)) return 0;
  if (width < height && (orientation == 0 || orientation == 3)) return 1;
  return orientation;
}

}  // namespace dz::ui_capture_service
