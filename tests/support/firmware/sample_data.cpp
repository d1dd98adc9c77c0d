/*
 * Makes repeatable bytes from a seeded generator: the same size and seed give the same output.
 */
#include "support/firmware/sample_data.hpp"

#include <array>
#include <string_view>

namespace dz::zip::testing {
namespace {

// A xorshift generator. A zero state would stay zero for good; both users XOR a 32-bit seed into a
// constant with high bits set, so they never start there.
struct Rng {
  uint64_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 16);
  }
};

}  // namespace

std::vector<uint8_t> noise(size_t size, uint32_t seed) {
  Rng rng{0x9E3779B97F4A7C15ull ^ seed};
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng.next());
  return out;
}

std::vector<uint8_t> sample_data(size_t size, uint32_t seed) {
  using namespace std::literals;
  static constexpr std::array<std::string_view, 12> kWords = {
      "AOTA"sv,   "firmware "sv, "0x00000000 "sv, "receiver "sv, "transmitter "sv, "\x00\x00\x00\x00"sv,
      "version=1.2.3\n"sv, "\xff\xff\xff\xff\xff\xff\xff\xff"sv, "audio "sv, "block "sv, "crc32 "sv, "\r\n"sv};
  Rng rng{0xD1B54A32D192ED03ull ^ seed};
  std::vector<uint8_t> out;
  out.reserve(size + 70000);
  while (out.size() < size) {
    const uint32_t r = rng.next() % 16;
    if (r < 10) {
      const auto w = kWords[rng.next() % kWords.size()];
      out.insert(out.end(), w.begin(), w.end());
    } else if (r < 13) {
      for (int i = 0; i < 64; ++i) out.push_back(static_cast<uint8_t>(rng.next()));
    } else if (r < 15 && out.size() > 70000) {
      // A long repeat from far back: up to 64 KiB away, up to 2 KiB long.
      const size_t dist = 32768 + rng.next() % 32768;
      const size_t len = 300 + rng.next() % 2000;
      // The distance is 32768 to 65535 and the output is over 70000 bytes, so this cannot go below
      // zero. The length is at most 2299, so the source ends before the copy begins.
      const size_t from = out.size() - dist;
      for (size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
    } else {
      // Also taken for the repeat draws while the output is still too short.
      out.push_back(static_cast<uint8_t>(rng.next()));
    }
  }
  // The last piece may overshoot, so the excess is cut.
  out.resize(size);
  return out;
}

}  // namespace dz::zip::testing
