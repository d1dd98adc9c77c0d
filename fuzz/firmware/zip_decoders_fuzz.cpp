// Each entry decoder on raw compressed bytes: the first byte picks the method
// and the chunk size, the next two the declared size. Plain deflate is also
// decoded by our own inflater and must agree with zlib.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/firmware/memory_source.hpp"
#include "upgrade_service/firmware_files/zip/entry_decoders.hpp"
#include "upgrade_service/firmware_files/zip/inflate64.hpp"

namespace {
using namespace dz::zip;
using dz::zip::testing::memory_source;
constexpr uint16_t kMethods[] = {0, 8, 9, 12, 14, 93, 95};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  ZipEntry entry;
  entry.method = kMethods[data[0] % std::size(kMethods)];
  entry.flags = (data[0] & 0x80) ? kFlagLzmaEndMarker : 0;
  const size_t chunk = 1 + ((data[0] >> 3) & 15) * 37;
  const size_t declared = data[1] | (data[2] << 8) | ((data[3] & 3) << 16);
  const std::span<const uint8_t> stream(data + 4, size - 4);
  auto source = memory_source(stream, chunk);
  std::vector<uint8_t> out(declared);
  ChunkReader in(*source, 0, stream.size());
  // Half of the inputs also publish their progress, as large entries do.
  DecodeProgress progress;
  const auto result = decode_entry(entry, in, out, 32 << 20, (data[3] & 4) ? &progress : nullptr);
  if (entry.method == kDeflate) {
    std::vector<uint8_t> ours(declared);
    ChunkReader again(*source, 0, stream.size());
    const auto own = inflate_into(again, ours, DeflateVariant::kDeflate);
    // zlib accepts a few streams that our stricter checks refuse; whenever
    // both accept, the bytes must be the same.
    if (result && own && ours != out) __builtin_trap();
  }
  return 0;
}
