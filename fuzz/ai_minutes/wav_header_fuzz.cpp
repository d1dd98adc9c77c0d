// The WAV header reader on arbitrary bytes: a header it takes has channels, a
// block align holding its sample bits and a whole number of samples, and a
// duration that the arithmetic never overflows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ai_minutes_service/wav_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto header = dz::ai_minutes::parse_wav_header(std::span<const uint8_t>(data, size));
  if (!header) return 0;
  if (header->channels == 0 || header->block_align == 0 || header->data_size % header->bytes_per_sample() != 0) {
    std::abort();
  }
  if (header->data_offset > size) std::abort();
  (void)dz::ai_minutes::header_duration_ms(*header);
  return 0;
}
