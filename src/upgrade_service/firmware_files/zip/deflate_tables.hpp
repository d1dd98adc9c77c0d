#pragma once
// The code tables of deflate, shared by the inflater and the fixture encoder.
// Deflate64 changes only length code 285 (base 3 with 16 extra bits instead of
// 258) and adds distance codes 30 and 31.
#include <array>
#include <cstdint>

namespace dz::zip::deflate_tables {

// Length codes 257 to 285, indexed from 0.
inline constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr unsigned kDeflate64LongBase = 3;
inline constexpr unsigned kDeflate64LongExtra = 16;

// Distance codes 0 to 31 (30 and 31 exist only in Deflate64).
inline constexpr std::array<uint32_t, 32> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                       49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                       2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
inline constexpr std::array<uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                       7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// The order in which a dynamic block sends the code-length code's lengths.
inline constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                             11, 4,  12, 3, 13, 2, 14, 1, 15};

}  // namespace dz::zip::deflate_tables
