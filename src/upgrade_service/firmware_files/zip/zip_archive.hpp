#pragma once
// A ZIP archive reader: the central directory (ZIP64 included), entries opened
// by their exact stored name, and whole-entry reads with a CRC-32 check.
// Sizes come from the central directory, so entries written with a data
// descriptor read like any other. Every offset and length taken from the file
// is checked in 64 bits against the archive's size before it is used.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "common/firmware_bytes.hpp"
#include "common/result.hpp"
#include "upgrade_service/firmware_files/zip/byte_source.hpp"
#include "upgrade_service/firmware_files/zip/zip_entry.hpp"

namespace dz::zip {

using dz::kMaxFirmwareBytes;

struct ZipLimits {
  // Largest uncompressed entry that read() will produce.
  uint64_t max_entry_size = kMaxFirmwareBytes;
  // Largest central directory that open() will load.
  uint64_t max_central_directory = uint64_t{64} << 20;
  // Memory a decoder may use for its dictionary or window.
  uint64_t decoder_memory = uint64_t{512} << 20;
  // Entries at least this large are checked by threads that follow the decoder.
  uint64_t follow_from = uint64_t{1} << 20;
};

// An entry whose local header was read: its data starts at data_offset.
struct OpenedEntry {
  const ZipEntry* entry = nullptr;
  uint64_t data_offset = 0;
};

class ZipArchive {
 public:
  static Result<ZipArchive> open(std::unique_ptr<ByteSource> source, ZipLimits limits = {});

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The first entry whose stored name is exactly `name`, with its local header
  // checked. Fails for a missing or encrypted entry or a bad local header.
  Result<OpenedEntry> open_entry(std::string_view name) const;
  Result<OpenedEntry> open_entry(const ZipEntry& entry) const;

  // Sees an entry's bytes in order, in pieces, once each; for large entries on
  // a thread of its own while decoding goes on. It may see part of an entry
  // whose read then fails.
  using Observer = std::function<void(std::span<const uint8_t>)>;

  // Decodes the whole entry and checks its CRC-32. Large entries are checked,
  // and shown to the observer, by threads that follow the decoder.
  Result<std::vector<uint8_t>> read(const OpenedEntry& opened, const Observer& observer = nullptr) const;

 private:
  ZipArchive(std::unique_ptr<ByteSource> source, ZipLimits limits) : source_(std::move(source)), limits_(limits) {}
  Status load_central_directory();
  Status decode_followed(const ZipEntry& e, ChunkReader& in, std::span<uint8_t> out, const Observer& observer,
                         uint32_t& crc) const;

  std::unique_ptr<ByteSource> source_;
  ZipLimits limits_;
  std::vector<ZipEntry> entries_;
};

}  // namespace dz::zip
