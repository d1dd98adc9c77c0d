/*
 * Computes CRC-32 with zlib, either as a running value over successive pieces or for one large
 * buffer split across threads. The parallel path joins the parts' checksums into the value a
 * single pass would give.
 */
#include "upgrade_service/firmware_files/zip/crc32.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>
#include <zlib.h>

namespace dz::zip {
namespace {

constexpr size_t kPartMin = size_t{4} << 20;
constexpr unsigned kMaxParts = 8;

}  // namespace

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

uint32_t crc32_of_large(std::span<const uint8_t> bytes) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Parts hold at least 4 MiB: 10 MiB makes at most two, and less than 8 MiB stays on this thread.
  const size_t parts = std::min<size_t>({cores, kMaxParts, bytes.size() / kPartMin});
  if (parts < 2) return crc32_of(bytes);
  const size_t step = bytes.size() / parts;
  std::vector<uint32_t> crcs(parts);
  std::vector<std::thread> threads;
  try {
    for (size_t i = 1; i < parts; ++i) {
      // The last part also takes the remainder of the division.
      const size_t end = i + 1 == parts ? bytes.size() : (i + 1) * step;
      threads.emplace_back([&, i, end] { crcs[i] = crc32_of(bytes.subspan(i * step, end - i * step)); });
    }
  } catch (const std::exception&) {
    // Threads already started must be joined first, since destroying a joinable thread ends the
    // program.
    for (auto& t : threads) t.join();
    return crc32_of(bytes);
  }
  crcs[0] = crc32_of(bytes.first(step));
  for (auto& t : threads) t.join();
  uLong crc = crcs[0];
  for (size_t i = 1; i < parts; ++i) {
    // Combining needs the length of the part being appended, and the parts must be added in order.
    const size_t len = (i + 1 == parts ? bytes.size() : (i + 1) * step) - i * step;
    crc = ::crc32_combine64(crc, crcs[i], static_cast<z_off64_t>(len));
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace dz::zip
