#pragma once
// A small Deflate64 encoder for fixtures: greedy LZ77 over a 64 KiB window
// with matches of up to 65538 bytes (length code 285 with 16 extra bits) and
// distances up to 65536 (distance codes 30 and 31), written in a rotation of
// stored, fixed-code and dynamic-code blocks so that every block kind and the
// changes between them occur in one stream.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dz::zip::testing {

struct Deflate64Stats {
  size_t long_lengths = 0;    // matches sent with code 285 and 16 extra bits
  size_t far_distances = 0;   // matches sent with distance code 30 or 31
  size_t stored_blocks = 0, fixed_blocks = 0, dynamic_blocks = 0;
};

// `symbols_per_block` bounds how many literals and matches go in one block.
std::vector<uint8_t> deflate64_encode(std::span<const uint8_t> data, size_t symbols_per_block = 4096,
                                      Deflate64Stats* stats = nullptr);

}  // namespace dz::zip::testing
