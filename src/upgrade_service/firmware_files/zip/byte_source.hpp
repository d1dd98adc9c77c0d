#pragma once
// Random-access bytes that the ZIP reader reads an archive from: an open file
// read with pread, so an archive is never loaded whole.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace dz::zip {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Bytes [offset, offset + length); fails when the range leaves the source.
  // The answer points either into the source itself or into `scratch`.
  virtual Result<std::span<const uint8_t>> read(uint64_t offset, size_t length,
                                                std::vector<uint8_t>& scratch) const = 0;
  // The length a sequential reader should ask for at a time.
  virtual size_t chunk_size() const = 0;
};

// Opens the file for reading; the error is the system's text.
Result<std::unique_ptr<ByteSource>> file_source(const std::filesystem::path& path);

// Reads [offset, offset + length) of a source in chunks of its own size.
class ChunkReader {
 public:
  ChunkReader(const ByteSource& source, uint64_t offset, uint64_t length);
  // The next chunk; an empty span once everything was handed out.
  Result<std::span<const uint8_t>> next();
  uint64_t remaining() const { return remaining_; }

 private:
  const ByteSource& source_;
  uint64_t offset_;
  uint64_t remaining_;
  std::vector<uint8_t> scratch_;
};

}  // namespace dz::zip
