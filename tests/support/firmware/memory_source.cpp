/*
 * Serves reads as views straight into the borrowed memory, so the buffer a caller passes in stays
 * untouched and the views last as long as that memory.
 */
#include "support/firmware/memory_source.hpp"

#include <algorithm>
#include <vector>

namespace dz::zip::testing {
namespace {

class MemorySource final : public ByteSource {
 public:
  MemorySource(std::span<const uint8_t> bytes, size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  uint64_t size() const override { return bytes_.size(); }
  Result<std::span<const uint8_t>> read(uint64_t offset, size_t length, std::vector<uint8_t>&) const override {
    // Comparing against the remainder avoids a wrapping offset + length. An empty read exactly at
    // the end passes.
    if (offset > bytes_.size() || length > bytes_.size() - offset) return Err("read past the end of the archive");
    return bytes_.subspan(static_cast<size_t>(offset), length);
  }
  size_t chunk_size() const override { return chunk_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t chunk_;
};

}  // namespace

std::unique_ptr<ByteSource> memory_source(std::span<const uint8_t> bytes, size_t chunk_size) {
  return std::make_unique<MemorySource>(bytes, std::max<size_t>(chunk_size, 1));
}

}  // namespace dz::zip::testing
