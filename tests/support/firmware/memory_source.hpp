#pragma once
// A ZIP reader's byte source over a block of memory, read in chunks of a
// chosen size, so that tests and fuzz targets can feed archives and streams
// without files and try every chunk boundary.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "upgrade_service/firmware_files/zip/byte_source.hpp"

namespace dz::zip::testing {

// Borrows the memory: it must outlive the source.
std::unique_ptr<ByteSource> memory_source(std::span<const uint8_t> bytes, size_t chunk_size = SIZE_MAX);

}  // namespace dz::zip::testing
