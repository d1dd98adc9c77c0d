/*
 * Hashes a text with SipHash-1-3 under a key that keyed_hash draws on its first call and keeps for
 * the life of the process. The text is absorbed in 8-byte little-endian words with one round each,
 * then three closing rounds mix the state before its four words are folded into one.
 */
#include "common/keyed_hash.hpp"

#include <sys/random.h>

#include <chrono>
#include <cstring>

namespace dz {
namespace {

// b must lie between 1 and 63, as a shift by 64 is undefined.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

uint64_t load_le64(const unsigned char* p, size_t n) {
  uint64_t out = 0;
  for (size_t i = 0; i < n; ++i) out |= static_cast<uint64_t>(p[i]) << (8 * i);
  return out;
}

struct ProcessKey {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
};

// 16 bytes from the kernel's random source. Should it fail (a kernel
// without getrandom), the clock and an address still differ between runs.
ProcessKey draw_key() {
  ProcessKey key;
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop goes on until the buffer is full.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == sizeof bytes) {
    std::memcpy(&key.k0, bytes, 8);
    std::memcpy(&key.k1, bytes + 8, 8);
  } else {
    key.k0 = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key.k1 = reinterpret_cast<uintptr_t>(&key) ^ static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  }
  return key;
}

}  // namespace

uint64_t siphash13(std::string_view text, uint64_t k0, uint64_t k1) {
  SipState s{0x736f6d6570736575ull ^ k0, 0x646f72616e646f6dull ^ k1, 0x6c7967656e657261ull ^ k0,
             0x7465646279746573ull ^ k1};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t whole = text.size() & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) s.absorb(load_le64(p + i, 8));
  // The low byte of the length sits above at most 7 tail bytes: a text of 11 bytes leaves 3 at the
  // bottom and puts 11 on top.
  s.absorb((static_cast<uint64_t>(text.size()) << 56) | load_le64(p + whole, text.size() - whole));
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t keyed_hash(std::string_view text) {
  // Initialised once even when threads race here; equal texts hash alike only while the key stays
  // the same.
  static const ProcessKey key = draw_key();
  return siphash13(text, key.k0, key.k1);
}

}  // namespace dz
