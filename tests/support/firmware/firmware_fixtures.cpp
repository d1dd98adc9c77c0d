/*
 * Assembles firmware images in memory and puts test files on disk. A container starts as a zeroed
 * 512-byte block; each file's data is then appended while its directory entry is patched in place,
 * so the buffer's current size gives the next offset.
 */
#include "support/firmware/firmware_fixtures.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support/scratch/scratch_dir.hpp"
#include "upgrade_service/firmware_files/zip/crc32.hpp"

namespace dz::upgrade::testing {
namespace {

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> ota_image(size_t size, uint8_t fill) {
  // At least four bytes, so that the magic fits: a size of 0 gives just the four letters.
  std::vector<uint8_t> out(std::max<size_t>(size, 4), fill);
  out[0] = 'A';
  out[1] = 'O';
  out[2] = 'T';
  out[3] = 'A';
  return out;
}

std::vector<uint8_t> fw_container(const std::vector<FwFile>& files, std::optional<uint8_t> count) {
  std::vector<uint8_t> out(512, 0);
  const std::string_view magic = "ACTTEST0";
  std::copy(magic.begin(), magic.end(), out.begin());
  out[12] = count ? *count : static_cast<uint8_t>(files.size());
  // The header block holds 15 entries of 32 bytes, the last at 32 + 32 * 14 = 480. Files past that
  // add neither an entry nor data.
  for (size_t i = 0; i < files.size() && i < 15; ++i) {
    const FwFile& f = files[i];
    const size_t d = 32 + 32 * i;
    if (!f.raw_name.empty()) {
      std::copy_n(f.raw_name.begin(), std::min<size_t>(12, f.raw_name.size()), out.begin() + d);
    } else {
      std::copy_n(f.name.begin(), std::min<size_t>(12, f.name.size()), out.begin() + d);
    }
    // Taken before the data is appended: 512 for the first file, 612 for the second if the first
    // has 100 bytes. An override changes only the directory field, not where the data goes.
    const auto offset = static_cast<uint32_t>(out.size());
    put32(out, d + 16, f.offset.value_or(offset));
    put32(out, d + 20, f.length.value_or(static_cast<uint32_t>(f.data.size())));
    put32(out, d + 28, f.crc.value_or(zip::crc32_of(f.data)));
    out.insert(out.end(), f.data.begin(), f.data.end());
  }
  return out;
}

std::filesystem::path scratch_dir(std::string_view name) {
  return scratch::fresh_dir(name);
}

void write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  write_file(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace dz::upgrade::testing
