/*
 * Opens a WAV file, has its header parsed through positioned reads, then hands out its samples in
 * order as integers or floats. Opening fixes the sample width and the byte range from offset_ to
 * end_. Both read forms ask fill for whole raw samples and decode them from the shared buffer.
 * Each fill moves offset_ forward, so a reader is a one-way cursor and calls on it must not
 * overlap.
 */
#include "cloud/wav_samples.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/file_kind.hpp"
#include "common/os_error.hpp"
#include "common/user_file.hpp"

namespace dz::cloud {
namespace {

// Counted in samples, not bytes: one read gives at most 65536 samples, which is 512 KiB of buffer
// for 64-bit floats. A larger span is filled only in part, so callers loop until they get 0.
constexpr size_t kReadBlock = 1 << 16;

}  // namespace

Result<WavSampleReader> WavSampleReader::open(const std::filesystem::path& path) {
  auto opened = open_user_file(path, O_RDONLY);
  if (!opened) {
    // A folder is one more thing that is not a regular file here.
    const bool folder = opened.error().kind == FileFailure::folder;
    return Err(folder ? std::string(kNotRegularFile) : opened.error().text());
  }
  const uint64_t length = opened->size();
  WavSampleReader reader;
  // The reader owns the descriptor from here on, so the error returns below close it through the
  // destructor.
  const int fd = reader.fd_ = opened->release();
  auto header = ai_minutes::parse_wav_header(
      [fd](uint64_t offset, void* out, size_t n) {
        // pread may deliver less than asked, so the loop goes on until n bytes are in; a file that
        // ends earlier counts as a failed read.
        size_t done = 0;
        while (done < n) {
          const ssize_t got = ::pread(fd, static_cast<uint8_t*>(out) + done, n - done, static_cast<off_t>(offset + done));
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) return false;
          done += static_cast<size_t>(got);
        }
        return true;
      },
      length);
  if (!header) return Err("no RIFF/WAVE header with a readable format chunk before its data");
  reader.header_ = *header;
  reader.sample_bytes_ = header->bytes_per_sample();
  // The integer decoder's default case assembles exactly four bytes, so a wider sample would be
  // misread.
  if (header->format_tag == 1 && reader.sample_bytes_ > 4) return Err("integer samples wider than 32 bits");
  if (header->format_tag == 3 && reader.sample_bytes_ != 4 && reader.sample_bytes_ != 8) {
    return Err("float samples of an unknown width");
  }
  reader.offset_ = header->data_offset;
  // With data at byte 44, a declared size of 1000 and a file of 544 bytes, end_ becomes 544.
  reader.end_ = std::min<uint64_t>(length, header->data_offset + header->data_size);
  // Keeps end_ - offset_ from wrapping round as an unsigned value when the data would start past
  // the file's end.
  if (reader.end_ < reader.offset_) reader.end_ = reader.offset_;
  return reader;
}

WavSampleReader::WavSampleReader(WavSampleReader&& other) noexcept
    : fd_(other.fd_),
      header_(other.header_),
      sample_bytes_(other.sample_bytes_),
      offset_(other.offset_),
      end_(other.end_),
      buffer_(std::move(other.buffer_)) {
  // The moved-from reader must not close the descriptor a second time.
  other.fd_ = -1;
}

WavSampleReader::~WavSampleReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads the bytes of up to `want_samples` whole samples into the buffer;
// returns how many samples it holds.
Result<size_t> WavSampleReader::fill(size_t want_samples) {
  // Whole samples only: 7 bytes left at a width of 2 give 3 samples.
  const uint64_t left = (end_ - offset_) / sample_bytes_;
  const size_t samples = static_cast<size_t>(std::min<uint64_t>(left, want_samples));
  const size_t bytes = samples * sample_bytes_;
  buffer_.resize(bytes);
  size_t done = 0;
  while (done < bytes) {
    const ssize_t got = ::pread(fd_, buffer_.data() + done, bytes - done, static_cast<off_t>(offset_ + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Err(os_error_text(errno));
    if (got == 0) break;  // the file became shorter: the samples end here
    done += static_cast<size_t>(got);
  }
  offset_ += done;
  // A short read ends the samples for good: later calls return 0 even if the file grows again.
  if (done < bytes) end_ = offset_;
  return done / sample_bytes_;
}

Result<size_t> WavSampleReader::read(std::span<int32_t> out) {
  auto got = fill(std::min(out.size(), kReadBlock));
  if (!got) return got;
  const uint8_t* p = buffer_.data();
  const uint32_t width = sample_bytes_;
  // A 12-bit sample in 2 bytes gives a shift of 4, so 0x7FF0 becomes 2047. The min keeps the shift
  // from going negative when the header states more bits than the container has.
  const int shift = static_cast<int>(width * 8) - std::min<int>(header_.bits_per_sample, static_cast<int>(width * 8));
  for (size_t i = 0; i < *got; ++i, p += width) {
    int32_t value = 0;
    switch (width) {
      case 1:
        // 8-bit WAV samples are unsigned: 0 becomes -128 and 255 becomes 127.
        value = static_cast<int32_t>(p[0]) - 128;
        break;
      case 2:
        value = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        break;
      case 3: {
        const uint32_t raw = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                             (static_cast<uint32_t>(p[2]) << 16);
        // Moving the 24 bits to the top and back copies the sign bit down, so 0xFFFFFF becomes -1.
        value = static_cast<int32_t>(raw << 8) >> 8;
        break;
      }
      default:
        value = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
    }
    // Samples narrower than their container sit in its high bits.
    out[i] = value >> shift;
  }
  return got;
}

Result<size_t> WavSampleReader::read(std::span<float> out) {
  auto got = fill(std::min(out.size(), kReadBlock));
  if (!got) return got;
  const uint8_t* p = buffer_.data();
  for (size_t i = 0; i < *got; ++i, p += sample_bytes_) {
    // For float files open admits only widths 4 and 8, so the other branch is a double. memcpy is
    // used because the byte buffer is not typed as floats.
    if (sample_bytes_ == 4) {
      std::memcpy(&out[i], p, 4);
    } else {
      double wide;
      std::memcpy(&wide, p, 8);
      out[i] = static_cast<float>(wide);
    }
  }
  return got;
}

}  // namespace dz::cloud
