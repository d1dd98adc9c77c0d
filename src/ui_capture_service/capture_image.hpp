#pragma once
// The raw screen image: its CRC-32, its RGB565 to RGBA conversion and the
// turn that puts it upright.
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace dz::ui_capture_service {

// CRC-32 (IEEE) of the bytes.
uint32_t capture_crc32(std::span<const uint8_t> bytes);

// Each little-endian RGB565 word becomes red, green, blue (top bits repeated
// into the low bits) and alpha 255. The input must be width × height × 2
// bytes: "rgb565 length mismatch: got {}, expected {}".
Result<std::vector<uint8_t>> rgb565le_to_rgba(std::span<const uint8_t> raw, uint32_t width, uint32_t height);

struct TurnedImage {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Code 0 none, 1 a quarter turn clockwise, 2 a quarter turn counter-clockwise,
// 3 a half turn; any other code: "unsupported capture orientation: {}".
Result<TurnedImage> rotate_capture(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                   uint8_t orientation);

// The code actually applied: a landscape image ignores quarter turns (1, 2
// become 0), a portrait one always gets one (0, 3 become 1).
uint8_t normalize_orientation(uint8_t orientation, uint32_t width, uint32_t height);

}  // namespace dz::ui_capture_service
