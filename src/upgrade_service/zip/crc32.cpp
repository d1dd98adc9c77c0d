#include "upgrade_service/zip/crc32.hpp"

#include <algorithm>
#include <zlib.h>

namespace dz::zip {

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes) {
  uLong value = crc;
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // zlib counts in uInt; feed large buffers in pieces.
    const uInt n = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
    value = ::crc32_z(value, p, n);
    p += n;
    left -= n;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace dz::zip
