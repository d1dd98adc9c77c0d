#include "common/keyed_hash.hpp"

#include <gtest/gtest.h>

namespace dz {

// SipHash-1-3 under the zero key, as CPython's string hash computes it with
// PYTHONHASHSEED=0: one block short, one whole, one block and a tail.
TEST(KeyedHash, SipHash13KnownValues) {
  struct Case {
    const char* text;
    uint64_t hash;
  };
  const Case cases[] = {
      {"a", 0x407448d2b89b1813},
      {"k193", 0x05e15e7f8ddf5eff},
      {"abcdefgh", 0x3f7b849c0b8e35ea},
      {"abcdefghijklmno", 0x1fd27a29b0e9dc7a},
  };
  for (const auto& c : cases) EXPECT_EQ(siphash13(c.text, 0, 0), c.hash) << c.text;
  EXPECT_NE(siphash13("a", 1, 0), siphash13("a", 0, 0));
  EXPECT_NE(siphash13("a", 0, 1), siphash13("a", 0, 0));
}

}  // namespace dz
