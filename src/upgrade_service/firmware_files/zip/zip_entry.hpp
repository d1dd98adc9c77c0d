#pragma once
// One file of a ZIP archive as its central directory describes it.
#include <cstdint>
#include <string>

namespace dz::zip {

// ZIP compression methods this reader decodes.
enum ZipMethod : uint16_t {
  kStored = 0,
  kDeflate = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
  kAes = 99,  // never decoded: AES-encrypted entries count as encrypted
};

inline constexpr uint16_t kFlagEncrypted = 1u << 0;
inline constexpr uint16_t kFlagLzmaEndMarker = 1u << 1;
inline constexpr uint16_t kFlagDataDescriptor = 1u << 3;
inline constexpr uint16_t kFlagStrongEncryption = 1u << 6;

struct ZipEntry {
  std::string name;  // the stored bytes, never used as a file path
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;

  bool encrypted() const {
    return (flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0 || method == kAes;
  }
};

}  // namespace dz::zip
