#pragma once
// Texts that every entry decoder gives for the same faults.
#include <string_view>

namespace dz::zip {

inline constexpr std::string_view kCompressedTruncated = "compressed data ends too early";
inline constexpr std::string_view kDecodedShorter = "entry data is shorter than its declared size";
inline constexpr std::string_view kDecodedLonger = "entry data is longer than its declared size";

}  // namespace dz::zip
