#pragma once
// Our own WAV layer: reading a header (the header alone decides), the
// duration it declares, the repair of an interrupted recording's sizes, and
// the 16-bit PCM writer of recordings.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/result.hpp"

namespace dz::ai_minutes {

struct WavHeader {
  uint16_t format_tag = 0;  // 1 PCM, 3 float, 0xFFFE extensible
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint64_t data_offset = 0;  // first sample byte
  uint32_t data_size = 0;    // as declared
  uint32_t riff_size = 0;

  uint32_t bytes_per_sample() const { return block_align / channels; }
};

// Reads `n` bytes at `offset` of some source into `out`; false when it cannot.
using ByteSource = std::function<bool(uint64_t offset, void* out, size_t n)>;

// Walks the chunks from byte 12 to "fmt " and "data". Refused (nothing): no
// RIFF or WAVE tag, no format chunk before the data chunk, zero channels, an
// unknown format, a block align that does not hold the sample bits, or a data
// length that is not a whole number of samples.
std::optional<WavHeader> parse_wav_header(const ByteSource& source, uint64_t length);
std::optional<WavHeader> parse_wav_header(std::span<const uint8_t> bytes);
std::optional<WavHeader> read_wav_header(const std::filesystem::path& path);

// frames × 1000 ÷ rate of the declared data (rate 0 taken as 1).
uint64_t header_duration_ms(const WavHeader& header);
std::optional<uint64_t> wav_duration_ms(const std::filesystem::path& path);

// Mends an interrupted recording's header: when the RIFF size or the data size
// is zero, the data size becomes the data length rounded down to whole frames
// and the RIFF size follows it, both capped at 32 bits. Reports nothing.
void repair_wav_header(const std::filesystem::path& path);

// The header bytes of a 16-bit PCM recording file with these sizes: 44 bytes
// for 1 or 2 channels, 68 (WAVE_FORMAT_EXTENSIBLE) for more.
std::string pcm16_header(uint16_t channels, uint32_t sample_rate, uint32_t data_size);

// A 16-bit PCM recording file. Samples go through an 8 KiB buffer; the sizes
// in the header stay zero until finalize(). At the first failed write, or when
// the data would pass the size limit, appending stops for good; finalize()
// keeps only the whole frames on disk and the header covers exactly them.
class WavWriter {
 public:
  static Result<WavWriter> create(const std::filesystem::path& path, uint16_t channels, uint32_t sample_rate,
                                  uint64_t data_limit = 0xFFFFFFFFull);
  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();

  void write_sample(int16_t value) {
    if (stopped_) return;
    if (accepted_ + 2 > limit_) {
      stop_at_limit();
      return;
    }
    accepted_ += 2;
    buffer_[used_++] = static_cast<uint8_t>(value & 0xFF);
    buffer_[used_++] = static_cast<uint8_t>((static_cast<uint16_t>(value) >> 8) & 0xFF);
    if (used_ == kBufferSize) write_buffer();
  }

  // Writes the buffered bytes.
  void flush();
  // The open file, for a sync outside the writer's lock; -1 once finalized.
  int fd() const { return fd_; }
  // Writes the sizes, flushes and closes; the error is the system's text.
  Status finalize();

  // Why later audio was not saved, once appending stopped.
  const std::optional<std::string>& stop_note() const { return note_; }
  // The system's text of the write that failed, once one did.
  const std::optional<std::string>& write_error() const { return write_error_; }
  uint16_t channels() const { return channels_; }

 private:
  static constexpr size_t kBufferSize = 8192;
  WavWriter() = default;
  void write_buffer();
  void stop_at_limit();
  void close_fd();

  int fd_ = -1;
  uint16_t channels_ = 0;
  uint32_t header_size_ = 0;
  uint64_t limit_ = 0;     // block-aligned data limit
  uint64_t accepted_ = 0;  // data bytes taken into the buffer
  uint64_t on_disk_ = 0;   // data bytes the system took
  bool stopped_ = false;  // no more samples are taken
  bool failed_ = false;   // a write failed: nothing more is written
  std::optional<std::string> note_;
  std::optional<std::string> write_error_;
  size_t used_ = 0;
  uint8_t buffer_[kBufferSize];
};

}  // namespace dz::ai_minutes
