/*
 * Hashes a file in 64 KiB blocks, so memory use stays the same whatever the file's size, and
 * returns the digest as hex text or a worded error.
 */
#include "downloads/file_digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <span>
#include <vector>

#include "common/os_error.hpp"
#include "common/sha256.hpp"

namespace dz::downloads {

Result<std::string> sha256_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(fmt::format("打开文件失败：{}", os_error_text(errno)));
  Sha256 digest;
  std::vector<uint8_t> block(65536);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may overwrite errno, so the read's cause is saved before the descriptor is
      // released.
      const int error = errno;
      ::close(fd);
      return Err(fmt::format("读取文件失败：{}", os_error_text(error)));
    }
    if (n == 0) break;
    digest.update(std::span(block.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return digest.hex();
}

}  // namespace dz::downloads
