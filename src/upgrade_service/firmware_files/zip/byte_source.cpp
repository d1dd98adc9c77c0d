/*
 * Opens a regular file and serves byte ranges of it, either at random offsets or in sequence
 * through ChunkReader. The size is taken once at opening, and later reads are checked against it.
 * Data lands in a buffer the caller supplies, so a returned span lasts only until that buffer is
 * used again.
 */
#include "upgrade_service/firmware_files/zip/byte_source.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_kind.hpp"
#include "common/os_error.hpp"

namespace dz::zip {
namespace {

// Subtracts instead of adding, so a huge offset or length cannot wrap around. With size 10, offset
// 8 allows a length of up to 2, and offset 10 only 0.
bool range_inside(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Owns the descriptor and closes it when destroyed. Copying is disabled because two owners would
// close it twice.
class FileSource final : public ByteSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  uint64_t size() const override { return size_; }
  Result<std::span<const uint8_t>> read(uint64_t offset, size_t length,
                                        std::vector<uint8_t>& scratch) const override {
    if (!range_inside(offset, length, size_)) return Err("read past the end of the archive");
    scratch.resize(length);
    size_t done = 0;
    while (done < length) {
      // pread leaves the file position alone, so the method can be const; it may return fewer
      // bytes than asked, hence the loop.
      const ssize_t n = ::pread(fd_, scratch.data() + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Err(os_error_text(errno));
      }
      // Without this check a file cut short after opening would keep the loop running forever.
      if (n == 0) return Err("the archive file became shorter while it was read");
      done += static_cast<size_t>(n);
    }
    return std::span<const uint8_t>(scratch.data(), length);
  }
  size_t chunk_size() const override { return 1 << 20; }

 private:
  int fd_;
  uint64_t size_;
};

}  // namespace

Result<std::unique_ptr<ByteSource>> file_source(const std::filesystem::path& path) {
  if (auto kind = unreadable_file_kind(path)) return Err(std::move(*kind));
  // O_NONBLOCK: should the path become a named pipe after the check, the open
  // still does not hang; it has no effect on regular files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may change errno.
    const int e = errno;
    ::close(fd);
    return Err(os_error_text(e));
  }
  // Checks the opened descriptor itself, as the path may have been replaced since the first check.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return Err(os_error_text(EISDIR));
    return Err(std::string(kNotRegularFile));
  }
  return std::unique_ptr<ByteSource>(std::make_unique<FileSource>(fd, static_cast<uint64_t>(st.st_size)));
}

ChunkReader::ChunkReader(const ByteSource& source, uint64_t offset, uint64_t length)
    : source_(source), offset_(offset), remaining_(length) {}

Result<std::span<const uint8_t>> ChunkReader::next() {
  if (remaining_ == 0) return std::span<const uint8_t>{};
  // The minimum is taken in 64 bits, so the cast cannot cut off a large remainder.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining_, source_.chunk_size()));
  auto chunk = source_.read(offset_, want, scratch_);
  // Returns before the position moves, so a failed read does not skip bytes.
  if (!chunk) return chunk;
  offset_ += want;
  remaining_ -= want;
  return chunk;
}

}  // namespace dz::zip
