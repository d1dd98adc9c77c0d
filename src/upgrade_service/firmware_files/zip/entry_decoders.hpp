#pragma once
// Decoders of an entry's compressed data for each supported ZIP method. Each
// one writes exactly the entry's declared size and refuses data that decodes
// to more or less, so a hostile entry cannot grow past its buffer.
#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "upgrade_service/firmware_files/zip/byte_source.hpp"
#include "upgrade_service/firmware_files/zip/decode_progress.hpp"
#include "upgrade_service/firmware_files/zip/zip_entry.hpp"

namespace dz::zip {

bool method_supported(uint16_t method);

// `out` has the entry's declared uncompressed size; `memory_limit` bounds what
// a decoder may allocate for its own state (dictionaries, windows). With
// `progress`, the count of final bytes is published as decoding goes on.
Status decode_entry(const ZipEntry& entry, ChunkReader& in, std::span<uint8_t> out, uint64_t memory_limit,
                    DecodeProgress* progress = nullptr);

}  // namespace dz::zip
