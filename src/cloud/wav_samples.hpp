#pragma once
// Reads a WAV file's samples one after another: integer PCM of 1 to 32 bits
// (8-bit samples centred on zero) and float samples of 32 or 64 bits, plain or
// in the extensible format. The header is the AI minutes WAV layer's; the
// samples end with the declared data or the file, whichever comes first.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "ai_minutes_service/wav_file.hpp"
#include "common/result.hpp"

namespace dz::cloud {

class WavSampleReader {
 public:
  // Refuses a file that is not a regular file or whose header is not a WAV
  // header this reader can decode.
  static Result<WavSampleReader> open(const std::filesystem::path& path);
  WavSampleReader(WavSampleReader&& other) noexcept;
  WavSampleReader& operator=(WavSampleReader&& other) = delete;
  ~WavSampleReader();

  const ai_minutes::WavHeader& header() const { return header_; }
  bool is_float() const { return header_.format_tag == 3; }

  // Up to out.size() samples, in order; 0 at the end. A partial sample at the
  // end is not returned. Integer readers use the int form, float ones the other.
  Result<size_t> read(std::span<int32_t> out);
  Result<size_t> read(std::span<float> out);

 private:
  WavSampleReader() = default;
  Result<size_t> fill(size_t want_samples);

  int fd_ = -1;
  ai_minutes::WavHeader header_;
  uint32_t sample_bytes_ = 0;
  uint64_t offset_ = 0;  // next byte to read
  uint64_t end_ = 0;     // end of the samples
  std::vector<uint8_t> buffer_;
};

}  // namespace dz::cloud
