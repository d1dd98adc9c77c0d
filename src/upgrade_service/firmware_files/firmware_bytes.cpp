#include "upgrade_service/firmware_files/firmware_bytes.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_kind.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace dz::upgrade {

Result<std::vector<uint8_t>> read_firmware_bytes(const std::filesystem::path& path, uint64_t max_bytes) {
  auto fail = [](int e) { return Err("打开或读取固件文件失败：" + os_error_text(e)); };
  if (auto kind = unreadable_file_kind(path)) return Err("打开或读取固件文件失败：" + *kind);
  // O_NONBLOCK: should the path become a named pipe after the check, the open
  // still does not hang; it has no effect on regular files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return Err(std::string("打开或读取固件文件失败：") + kNotRegularFile);
  // Refused before any byte is read: a file this large is no firmware, and
  // reading it whole would take its size in memory.
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return Err(std::string("打开或读取固件文件失败：") + kFileTooLarge);
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (bytes.size() + static_cast<size_t>(n) > max_bytes) return Err(std::string("打开或读取固件文件失败：") + kFileTooLarge);
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  if (bytes.empty()) return Err("固件文件为空");
  return bytes;
}

std::string file_name_or(const std::filesystem::path& path, std::string_view fallback) {
  std::string name = path.filename().string();
  if (name.empty() || !utf8::is_valid(name)) return std::string(fallback);
  return name;
}

}  // namespace dz::upgrade
