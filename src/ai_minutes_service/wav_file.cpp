/*
 * Reads, mends and writes RIFF/WAVE headers. Reading and repair share one chunk walk over a
 * ByteSource, so bytes in memory and files are parsed alike; parse_wav_header then adds the checks
 * that sample arithmetic needs. A WavWriter starts its file with zero sizes, and finalize()
 * replaces them using the count of bytes that reached the file. A file whose writer never got that
 * far keeps the zeros, by which repair_wav_header recognises it and works the sizes out from the
 * file's length.
 */
#include "ai_minutes_service/wav_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "common/os_error.hpp"
#include "common/user_file.hpp"

namespace dz::ai_minutes {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kU32Max = 0xFFFFFFFFull;
// A header with more chunks before its data than this is not taken.
constexpr int kMaxChunks = 4096;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void le32_bytes(uint32_t v, uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

// What the chunk walk finds: the format chunk's fields (when one comes before
// the data chunk) and where the data chunk's size and samples are.
struct ChunkWalk {
  // Empty when the data chunk came first: parse_wav_header refuses that, while the repair goes on
  // with frames of one byte.
  std::optional<WavHeader> format;
  // Counted from the start of the file; the four bytes just before it are the data chunk's size
  // field.
  uint64_t data_offset = 0;
  uint32_t data_size = 0;
  uint32_t riff_size = 0;
};

// Stops at the first data chunk. The size that chunk claims is not compared with `length`, so the
// walk also succeeds on a recording whose sizes were never filled in.
std::optional<ChunkWalk> walk_chunks(const ByteSource& source, uint64_t length) {
  uint8_t head[12];
  if (length < 12 || !source(0, head, 12)) return std::nullopt;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;
  ChunkWalk walk;
  walk.riff_size = le32(head + 4);
  uint64_t offset = 12;
  // A chunk needs its 8 header bytes inside the file; the cap bounds the reads that a long run of
  // empty chunks can cause.
  for (int chunk = 0; chunk < kMaxChunks && offset + 8 <= length; ++chunk) {
    uint8_t id[8];
    if (!source(offset, id, 8)) return std::nullopt;
    const uint32_t size = le32(id + 4);
    if (std::memcmp(id, "fmt ", 4) == 0 && !walk.format) {
      if (size < 16) return std::nullopt;
      uint8_t fmt[40] = {};
      // Nothing past byte 40 is used, and a longer chunk is still stepped over by its full size
      // below.
      const size_t take = std::min<uint64_t>(size, sizeof fmt);
      if (offset + 8 + take > length || !source(offset + 8, fmt, take)) return std::nullopt;
      WavHeader header;
      header.format_tag = le16(fmt);
      header.channels = le16(fmt + 2);
      header.sample_rate = le32(fmt + 4);
      header.block_align = le16(fmt + 12);
      header.bits_per_sample = le16(fmt + 14);
      if (header.format_tag == 0xFFFE) {
        // The extensible format names its real one in the sub-format's first bytes.
        if (take < 40) return std::nullopt;
        header.format_tag = le16(fmt + 24);
        if (header.format_tag != 1 && header.format_tag != 3) return std::nullopt;
        header.format_tag = header.format_tag;
      }
      walk.format = header;
    } else if (std::memcmp(id, "data", 4) == 0) {
      walk.data_offset = offset + 8;
      walk.data_size = size;
      return walk;
    }
    // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14. The sum is made
    // in 64 bits so that a size near 4 GiB cannot wrap it.
    offset += 8 + static_cast<uint64_t>(size) + (size & 1);
  }
  return std::nullopt;
}

// All n bytes or failure: pread may return fewer than asked, so it is repeated, and the end of the
// file before n bytes counts as a failure.
bool fd_source(int fd, uint64_t offset, void* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, static_cast<uint8_t*>(out) + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// A regular file's descriptor and size, or -1 for any other path.
int open_regular(const fs::path& path, int flags, uint64_t& length) {
  auto opened = open_user_file(path, flags);
  if (!opened) return -1;
  length = opened->size();
  // The descriptor now belongs to the caller, who has to close it.
  return opened->release();
}

}  // namespace

std::optional<WavHeader> parse_wav_header(const ByteSource& source, uint64_t length) {
  auto walk = walk_chunks(source, length);
  if (!walk || !walk->format) return std::nullopt;
  WavHeader header = *walk->format;
  header.data_offset = walk->data_offset;
  header.data_size = walk->data_size;
  header.riff_size = walk->riff_size;
  // header_duration_ms divides by the channel count, so zero must not get through.
  if (header.channels == 0 || header.bits_per_sample == 0) return std::nullopt;
  if (header.format_tag != 1 && header.format_tag != 3) return std::nullopt;
  if (header.block_align == 0 || header.block_align % header.channels != 0) return std::nullopt;
  const uint32_t sample_bytes = header.bytes_per_sample();
  // A sample may be narrower than its container, such as 24 bits in 4 bytes, but not wider.
  if (header.bits_per_sample > sample_bytes * 8 || sample_bytes > 8) return std::nullopt;
  if (header.format_tag == 3 && header.bits_per_sample != 32 && header.bits_per_sample != 64) return std::nullopt;
  // A data size of zero passes, so an unfinished recording still parses, with a duration of 0.
  if (header.data_size % sample_bytes != 0) return std::nullopt;
  return header;
}

std::optional<WavHeader> parse_wav_header(std::span<const uint8_t> bytes) {
  return parse_wav_header(
      [bytes](uint64_t offset, void* out, size_t n) {
        // Comparing n with what is left, after the offset check, avoids a sum offset + n that
        // could wrap.
        if (offset > bytes.size() || n > bytes.size() - offset) return false;
        std::memcpy(out, bytes.data() + offset, n);
        return true;
      },
      bytes.size());
}

std::optional<WavHeader> read_wav_header(const fs::path& path) {
  uint64_t length = 0;
  const int fd = open_regular(path, O_RDONLY, length);
  if (fd < 0) return std::nullopt;
  auto header = parse_wav_header([fd](uint64_t offset, void* out, size_t n) { return fd_source(fd, offset, out, n); },
                                 length);
  ::close(fd);
  return header;
}

// Expects a header that parse_wav_header accepted, since it divides by its fields. For 16-bit
// stereo at 48000 Hz, 192000 data bytes are 96000 samples, 48000 frames and so 1000 ms.
uint64_t header_duration_ms(const WavHeader& header) {
  const uint32_t samples = header.data_size / header.bytes_per_sample();
  const uint32_t frames = samples / header.channels;
  // parse_wav_header lets a rate of zero through; 1 stands in for it to keep the division defined.
  const uint64_t rate = header.sample_rate == 0 ? 1 : header.sample_rate;
  return static_cast<uint64_t>(frames) * 1000 / rate;
}

std::optional<uint64_t> wav_duration_ms(const fs::path& path) {
  auto header = read_wav_header(path);
  if (!header) return std::nullopt;
  return header_duration_ms(*header);
}

namespace {

std::mutex& wav_repair_hook_mutex() {
  static std::mutex* mutex = new std::mutex();  // process-wide, never released
  return *mutex;
}

std::function<void()>& wav_repair_hook() {
  static auto* hook = new std::function<void()>();  // only under wav_repair_hook_mutex()
  return *hook;
}

void run_wav_repair_hook() {
  // Copied under the mutex but called outside it, so a hook can call set_wav_repair_hook without
  // deadlock.
  std::function<void()> hook;
  {
    std::lock_guard lock(wav_repair_hook_mutex());
    hook = wav_repair_hook();
  }
  if (hook) hook();
}

}  // namespace

void set_wav_repair_hook(std::function<void()> hook) {
  std::lock_guard lock(wav_repair_hook_mutex());
  wav_repair_hook() = std::move(hook);
}

// Failures are silent: a file that cannot be opened, walked or cut keeps the sizes it had.
void repair_wav_header(const fs::path& path) {
  uint64_t length = 0;
  const int fd = open_regular(path, O_RDWR | O_NOFOLLOW, length);
  if (fd < 0) return;
  // 44 bytes is the shortest header pcm16_header makes.
  if (length >= 44) {
    auto walk = walk_chunks([fd](uint64_t offset, void* out, size_t n) { return fd_source(fd, offset, out, n); },
                            length);
    uint8_t size_field[4];
    // Either size at zero marks an unfinished file. finalize() writes the RIFF size first, so a
    // stop between its two writes leaves just the data size zero.
    if (walk && fd_source(fd, walk->data_offset - 4, size_field, 4) && (walk->riff_size == 0 || le32(size_field) == 0)) {
      const uint64_t frame = walk->format && walk->format->block_align ? walk->format->block_align : 1;
      const uint64_t data_length = length > walk->data_offset ? length - walk->data_offset : 0;
      // The RIFF size counts everything after the file's first 8 bytes and must fit 32 bits, so
      // the data may take what the header leaves. With data at 44 and 4-byte frames that is
      // 4294967295 - 36 = 4294967259, rounded down to 4294967256.
      const uint64_t largest = (kU32Max - (walk->data_offset - 8)) / frame * frame;
      // With 1003 bytes after a 44-byte header and 4-byte frames, data is 1000, the RIFF size
      // 1036, and the file is cut to 1044 bytes.
      const uint64_t data = std::min(data_length / frame * frame, largest);
      const uint64_t riff = walk->data_offset - 8 + data;
      // A write cut off by a kill or a power loss can leave part of a frame
      // after the last whole one: the file ends where its data chunk ends,
      // as a finalized recording does. It is cut before the sizes are
      // written, so that a kill between the steps leaves zero sizes (which
      // the next listing mends again), never final-looking sizes over a file
      // that still holds the half frame.
      const bool cut = walk->data_offset + data >= length ||
                       ::ftruncate(fd, static_cast<off_t>(walk->data_offset + data)) == 0;
      run_wav_repair_hook();
      uint8_t bytes[4];
      le32_bytes(static_cast<uint32_t>(riff), bytes);
      // The data size goes in only after the RIFF size was written whole, so one that was zero
      // stays zero until then and the file can be repaired again.
      if (cut && ::pwrite(fd, bytes, 4, 4) == 4) {
        le32_bytes(static_cast<uint32_t>(data), bytes);
        (void)::pwrite(fd, bytes, 4, static_cast<off_t>(walk->data_offset - 4));
      }
    }
  }
  ::close(fd);
}

// More than two channels take the extensible format, whose 40-byte format chunk makes the header
// 68 bytes long instead of 44. A data_size of 0 leaves the RIFF size zero too, which marks the
// file as unfinished.
std::string pcm16_header(uint16_t channels, uint32_t sample_rate, uint32_t data_size) {
  const bool extensible = channels > 2;
  const uint16_t block_align = static_cast<uint16_t>(channels * 2);
  const uint32_t header_size = extensible ? 68 : 44;
  std::string out;
  out += "RIFF";
  put32(out, data_size == 0 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(header_size - 8ull + data_size, kU32Max)));
  out += "WAVE";
  out += "fmt ";
  put32(out, extensible ? 40 : 16);
  put16(out, extensible ? 0xFFFE : 1);
  put16(out, channels);
  put32(out, sample_rate);
  put32(out, sample_rate * block_align);
  put16(out, block_align);
  put16(out, 16);
  if (extensible) {
    // The extension's length: 2 bytes of valid bits, 4 of speaker mask and 16 of sub-format.
    put16(out, 22);
    put16(out, 16);
    const unsigned mask_bits = std::min<unsigned>(channels, 18);
    // One speaker bit for each channel from the lowest up, so 6 channels give 0x3F; channels past
    // the 18th get no bit.
    put32(out, (1u << mask_bits) - 1);
    static constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.append(reinterpret_cast<const char*>(kPcmSubFormat), sizeof kPcmSubFormat);
  }
  out += "data";
  put32(out, data_size);
  return out;
}

Result<WavWriter> WavWriter::create(const fs::path& path, uint16_t channels, uint32_t sample_rate,
                                    uint64_t data_limit) {
  // A frame of zero bytes would make the rounding of the limit divide by zero.
  if (channels == 0) return Err(os_error_text(EINVAL));
  WavWriter writer;
  writer.channels_ = channels;
  const std::string header = pcm16_header(channels, sample_rate, 0);
  writer.header_size_ = static_cast<uint32_t>(header.size());
  const uint64_t frame = channels * 2ull;
  // The tightest of the caller's limit and what the two 32-bit size fields can express. It is then
  // rounded down to whole frames: 1001 bytes in stereo become 1000.
  const uint64_t largest = std::min({data_limit, kU32Max, kU32Max - (writer.header_size_ - 8)});
  writer.limit_ = largest / frame * frame;
  writer.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (writer.fd_ < 0) return Err(os_error_text(errno));
  // pwrite does not move the file position, so lseek sets it past the header, where write_buffer's
  // plain writes continue.
  if (::pwrite(writer.fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()) ||
      ::lseek(writer.fd_, static_cast<off_t>(header.size()), SEEK_SET) < 0) {
    // Taken before close_fd(), whose close can change errno.
    const int error = errno ? errno : EIO;
    writer.close_fd();
    return Err(os_error_text(error));
  }
  return writer;
}

WavWriter::WavWriter(WavWriter&& other) noexcept { *this = std::move(other); }

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this == &other) return *this;
  // A file still open here is finished first; overwriting its descriptor would leak it and leave
  // its sizes zero.
  if (fd_ >= 0) (void)finalize();
  // The source gives up the descriptor, so its destructor does not finalize the same file.
  fd_ = std::exchange(other.fd_, -1);
  channels_ = other.channels_;
  header_size_ = other.header_size_;
  limit_ = other.limit_;
  accepted_ = other.accepted_;
  on_disk_ = other.on_disk_;
  stopped_ = other.stopped_;
  failed_ = other.failed_;
  note_ = std::move(other.note_);
  write_error_ = std::move(other.write_error_);
  used_ = std::exchange(other.used_, 0);
  std::memcpy(buffer_, other.buffer_, used_);
  return *this;
}

WavWriter::~WavWriter() {
  // A writer dropped without finalize() still leaves a readable file.
  if (fd_ >= 0) (void)finalize();
}

// Leaves the buffer empty in any case: after a failure the unwritten rest is dropped and later
// calls write nothing. on_disk_ grows by what write() took, even in part, because finalize()
// derives the sizes from it.
void WavWriter::write_buffer() {
  size_t done = 0;
  while (!failed_ && done < used_) {
    const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = stopped_ = true;
      write_error_ = os_error_text(n < 0 ? errno : EIO);
      note_ = "recording file write failed: " + *write_error_;
      std::fprintf(stderr, "AI minutes %s\n", note_->c_str());
      break;
    }
    done += static_cast<size_t>(n);
    on_disk_ += static_cast<uint64_t>(n);
  }
  used_ = 0;
}

void WavWriter::stop_at_limit() {
  stopped_ = true;
  // An earlier note, such as that of a failed write, is kept.
  if (!note_) note_ = "recording reached the WAV size limit; later audio was not saved";
}

void WavWriter::flush() {
  if (fd_ >= 0 && used_ > 0) write_buffer();
}

// Also runs after a failed write, so the audio that did reach the file gets its sizes. The result
// covers the steps here; the write's own error stays in write_error_. A second call finds no
// descriptor and succeeds.
Status WavWriter::finalize() {
  if (fd_ < 0) return {};
  if (used_ > 0) write_buffer();
  const uint64_t frame = channels_ * 2ull;
  // In stereo, 1003 bytes written give 1000 here.
  const uint64_t data = on_disk_ / frame * frame;
  uint8_t riff[4];
  uint8_t size[4];
  le32_bytes(static_cast<uint32_t>(header_size_ - 8 + data), riff);
  le32_bytes(static_cast<uint32_t>(data), size);
  int error = 0;
  if (::pwrite(fd_, riff, 4, 4) != 4 || ::pwrite(fd_, size, 4, header_size_ - 4) != 4) error = errno ? errno : EIO;
  // A write cut short by a full disk can leave part of a frame after the
  // last whole one: the file ends where its data chunk ends, so its size is
  // the header's account of it.
  if (!error && data < on_disk_ && ::ftruncate(fd_, static_cast<off_t>(header_size_ + data)) != 0) error = errno;
  // The first error is the one reported, and the descriptor is closed whether or not a step
  // failed.
  if (!error && ::fdatasync(fd_) != 0) error = errno;
  if (::close(fd_) != 0 && !error) error = errno;
  fd_ = -1;
  if (error) return Err(os_error_text(error));
  return {};
}

// Closes without filling in sizes, for a file whose header could not be written.
void WavWriter::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace dz::ai_minutes
