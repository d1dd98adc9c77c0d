/*
 * Checks the one-call digest against well-known SHA-256 test vectors, and the digest fed in pieces
 * against the one-call digest of the same bytes.
 */
#include "common/sha256.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace dz {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string_view input;
    std::string_view digest;
  };
  // The 56-byte input leaves no room in its 64-byte block for the padding's marker byte and 8-byte
  // length, so the digest takes a second block.
  for (const Case& c : {
           Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           Case{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
       }) {
    EXPECT_EQ(sha256_hex(bytes_of(c.input)), c.digest) << c.input;
  }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  // A million 'a' in pieces of uneven sizes, across block boundaries.
  const std::vector<uint8_t> million(1'000'000, 'a');
  Sha256 sha;
  size_t at = 0;
  // The sizes run 1, 4, 13, 40, 121, 364, 93 and so on, within 1 to 1000; the + 1 keeps a step
  // from being 0, which would loop forever.
  for (size_t step = 1; at < million.size(); step = step * 3 % 1000 + 1) {
    const size_t n = std::min(step, million.size() - at);
    sha.update(std::span(million).subspan(at, n));
    at += n;
  }
  EXPECT_EQ(sha.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(sha256_hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace dz
