#pragma once
// CRC-32 (IEEE 802.3, reflected, initial and final XOR 0xFFFFFFFF) via zlib.
#include <cstdint>
#include <span>

namespace dz::zip {

// Continues `crc` (0 to start) over the bytes.
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes);

inline uint32_t crc32_of(std::span<const uint8_t> bytes) { return crc32_update(0, bytes); }

// The same value; large buffers are split over a few threads and the parts
// joined with zlib's crc32_combine. Falls back to one thread when threads
// cannot be started.
uint32_t crc32_of_large(std::span<const uint8_t> bytes);

}  // namespace dz::zip
