#pragma once
// Our own inflater for raw deflate streams in both forms a ZIP entry can use:
// deflate (method 8) and Deflate64 (method 9: a 64 KiB window, length code 285
// with 16 extra bits, distance codes 30 and 31). zlib has no Deflate64.
//
// The whole entry is decoded into one buffer of its declared size, so that
// buffer is the window: distances reach back into the bytes already written.
#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "upgrade_service/firmware_files/zip/byte_source.hpp"
#include "upgrade_service/firmware_files/zip/decode_progress.hpp"

namespace dz::zip {

enum class DeflateVariant { kDeflate, kDeflate64 };

// Decodes the stream that `in` yields into exactly `out`: fails when the data
// is invalid, ends early, or would produce more or fewer bytes than `out` holds.
// With `progress`, the count of final bytes is published as decoding goes on.
Status inflate_into(ChunkReader& in, std::span<uint8_t> out, DeflateVariant variant,
                    DecodeProgress* progress = nullptr);

}  // namespace dz::zip
