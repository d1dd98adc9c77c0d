#pragma once
#include <cstdint>

namespace dz::device_service {

// Four bytes as an unsigned 32-bit number, low byte first.
inline uint32_t u32_le(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

// Four bytes as an unsigned 32-bit number, high byte first.
inline uint32_t u32_be(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         static_cast<uint32_t>(b[3]);
}

}  // namespace dz::device_service
