#pragma once
// A ZIP writer for fixtures: any method id (compressed for real when it is one
// the reader knows), any flags and extra fields, data descriptors, ZIP64
// sizes and end records, and raw overrides to build broken archives.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dz::zip::testing {

std::vector<uint8_t> bytes_of(std::string_view text);

// Compresses with the ZIP method's own format: raw deflate (8), our Deflate64
// encoder (9), bzip2 (12), LZMA with the ZIP properties header (14; with
// `end_marker` the data ends with an LZMA end marker), Zstandard (93), XZ (95).
// Method 0 and unknown methods give the data unchanged.
std::vector<uint8_t> compress(uint16_t method, std::span<const uint8_t> data, bool end_marker = false);

struct WriterEntry {
  std::string name;
  std::vector<uint8_t> data;  // the uncompressed content
  uint16_t method = 0;
  uint16_t flags = 0;               // ORed into the general purpose flags
  bool data_descriptor = false;     // sizes and CRC after the data, zero in the local header
  bool zip64 = false;               // sizes and offset only in a ZIP64 extra field
  bool lzma_end_marker = false;     // method 14: end marker and flag bit 1
  std::vector<uint8_t> extra;       // extra field bytes for both headers
  std::optional<std::vector<uint8_t>> raw;   // stored as the compressed bytes instead
  std::optional<uint32_t> crc;               // replaces the computed CRC-32
  std::optional<uint64_t> declared_size;     // replaces the uncompressed size
};

struct WriterOptions {
  bool zip64_end = false;       // ZIP64 end record and locator
  std::string comment;          // archive comment
  std::vector<uint8_t> prefix;  // bytes written before the first entry
};

std::vector<uint8_t> write_zip(const std::vector<WriterEntry>& entries, const WriterOptions& options = {});

// A ZIP extra field record.
std::vector<uint8_t> extra_field(uint16_t id, std::span<const uint8_t> body);

}  // namespace dz::zip::testing
