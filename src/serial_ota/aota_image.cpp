#include "serial_ota/aota_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <string_view>

#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace dz::serial_ota {
namespace {

constexpr uint8_t kMagic[4] = {'A', 'O', 'T', 'A'};
constexpr uint32_t kContainedImageWord = 0x04000100;

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool magic_at(std::span<const uint8_t> file, size_t at) {
  return file.size() >= 4 && at <= file.size() - 4 && std::equal(kMagic, kMagic + 4, file.begin() + at);
}

std::string trim_space(std::string_view text) {
  const char* space = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

Result<AotaImage> locate_aota_image(std::span<const uint8_t> file) {
  std::optional<size_t> found;
  if (magic_at(file, 0)) {
    found = 0;
  } else {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    size_t from = 0;
    while (from < text.size()) {
      const size_t q = text.find("AOTA", from);
      if (q == std::string_view::npos) break;
      // Sizes are compared in 64 bits so that no sum wraps.
      if (uint64_t{q} + 12 <= file.size() && le32(&file[q + 8]) == kContainedImageWord) {
        found = q;
        break;
      }
      from = q + 4;
    }
  }
  if (!found) return Err("固件包中找不到 AOTA 升级镜像（不是有效的 .fw 固件文件）");
  const size_t p = *found;
  const uint64_t remaining = file.size() - p;
  if (remaining < 24) return Err("AOTA 镜像头不完整");
  const uint32_t length = le32(&file[p + 20]);
  if (length < 1024 || length > remaining) {
    return Err(fmt::format("AOTA 镜像长度异常：0x{:x}（容器剩余 0x{:x}）", length, remaining));
  }
  return AotaImage{p, length};
}

std::optional<std::string> firmware_board_name(std::span<const uint8_t> image) {
  const std::string_view window(reinterpret_cast<const char*>(image.data()), std::min<size_t>(image.size(), 65536));
  constexpr std::string_view open = "<board_name>", close = "</board_name>";
  const size_t start = window.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t from = start + open.size();
  const size_t end = window.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return trim_space(utf8::decode_lossy(window.substr(from, end - from)));
}

Result<std::vector<uint8_t>> read_firmware_file(const std::string& path, uint64_t max_bytes) {
  auto fail = [&](const std::string& cause) { return Err(fmt::format("读取固件失败 {}: {}", path, cause)); };
  // Non-blocking, so that opening a FIFO never waits for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // Refused before any byte is read: a file this large is no firmware, and
  // reading it whole would take its size in memory.
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return fail(upgrade::kFileTooLarge);
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t have = 0;
  for (;;) {
    // Once the size fstat gave is read, the end of the file is looked for
    // through a small buffer, so the whole image is not moved to make room
    // for bytes that are usually not there (a file that grew is still read
    // whole, up to the bound).
    uint8_t probe[4096];
    const bool full = have == bytes.size();
    uint8_t* into = full ? probe : bytes.data() + have;
    const ssize_t n = ::read(fd, into, full ? sizeof probe : bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    // A file that grew while it is read is held to the same bound.
    if (uint64_t{have} + static_cast<uint64_t>(n) > max_bytes) return fail(upgrade::kFileTooLarge);
    if (full) bytes.insert(bytes.end(), probe, probe + n);
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace dz::serial_ota
