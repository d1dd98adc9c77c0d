#pragma once
// A hash of texts keyed with a key drawn at random once per process
// (SipHash-1-3). Which texts share a slot of a table cannot be known from
// outside the process, so keys that a file or a server chose to collide in an
// unkeyed hash (the standard library's) spread like any others.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dz {

// SipHash-1-3 of `text` under the key (k0, k1).
uint64_t siphash13(std::string_view text, uint64_t k0, uint64_t k1);

// SipHash-1-3 of `text` under this process's key.
uint64_t keyed_hash(std::string_view text);

// keyed_hash for unordered containers of texts.
struct KeyedTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return static_cast<size_t>(keyed_hash(text)); }
  size_t operator()(const std::string& text) const { return static_cast<size_t>(keyed_hash(text)); }
};

}  // namespace dz
