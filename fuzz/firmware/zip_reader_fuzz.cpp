// The ZIP reader on hostile archives, in two modes chosen by the first byte.
// Raw (every input that does not start with '#'): the input is the archive as
// it stands, read directly; the seed corpus (dz_fuzz_seeds) holds real
// archives of every method for the fuzzer to mutate.
// Recipe ('#'): the bytes choose the entries (method id, flags, content,
// shape) of an archive built by the fixture writer, and the rest of them
// overwrite bytes of it. Only stored and deflate entries are compressed for
// real; an entry of another method carries its bytes as its compressed
// stream, so a recipe costs little and every decoder still sees input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/firmware/memory_source.hpp"
#include "support/firmware/zip_writer.hpp"
#include "upgrade_service/firmware_files/zip/zip_archive.hpp"

namespace {

using namespace dz::zip;
using dz::zip::testing::memory_source;

void read_all(const std::vector<uint8_t>& zip, size_t chunk) {
  ZipLimits limits;
  limits.max_entry_size = 1 << 20;
  limits.decoder_memory = 32 << 20;
  limits.follow_from = 4096;  // the threaded checks run on small entries too
  auto archive = ZipArchive::open(memory_source(zip, chunk), limits);
  if (!archive) return;
  size_t n = 0;
  for (const auto& entry : archive->entries()) {
    if (++n > 8) break;
    auto opened = archive->open_entry(entry);
    if (!opened) continue;
    auto data = archive->read(*opened);
    if (data && data->size() != entry.uncompressed_size) __builtin_trap();
  }
}

constexpr uint16_t kMethods[] = {0, 8, 9, 12, 14, 93, 95, 99, 6};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] != '#') {
    read_all(std::vector<uint8_t>(data, data + size), 1 + (size % 97));
    return 0;
  }
  if (size < 5) return 0;
  size_t pos = 1;
  auto byte = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
  const uint8_t count = 1 + byte() % 3;
  std::vector<testing::WriterEntry> entries;
  for (uint8_t i = 0; i < count; ++i) {
    testing::WriterEntry e;
    const uint8_t m = byte();
    e.method = kMethods[m % std::size(kMethods)];
    e.name = "e" + std::to_string(i);
    const uint8_t shape = byte();
    e.data_descriptor = shape & 1;
    e.zip64 = shape & 2;
    e.lzma_end_marker = shape & 4;
    if (shape & 8) e.flags = 1;
    const size_t len = byte() * 16u;
    const uint8_t seed = byte();
    for (size_t k = 0; k < len; ++k) e.data.push_back(static_cast<uint8_t>((k * seed) >> (k % 5)));
    // The costly encoders (Deflate64, bzip2, LZMA, XZ, Zstandard) are left to
    // the seed archives: their entries here hold the bytes as they are.
    if (e.method != 0 && e.method != 8) e.raw = e.data;
    entries.push_back(std::move(e));
  }
  testing::WriterOptions options;
  options.zip64_end = byte() & 1;
  std::vector<uint8_t> zip = testing::write_zip(entries, options);
  // The remaining bytes come in triples: a 16-bit position and a value.
  while (pos + 3 <= size && !zip.empty()) {
    const size_t at = (data[pos] | (data[pos + 1] << 8)) % zip.size();
    zip[at] = data[pos + 2];
    pos += 3;
  }
  read_all(zip, 1 + (size % 61));
  return 0;
}
