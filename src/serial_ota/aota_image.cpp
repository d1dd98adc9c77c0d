/*
 * Finds the upgrade image in a firmware file's bytes, reads a board name from tagged text, and
 * loads the file itself. The image is either at the very start or searched for inside a container,
 * and its length field is then checked against the bytes that remain. The result is an offset and
 * a length into the caller's buffer, not a copy.
 */
#include "serial_ota/aota_image.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <string_view>

#include "common/text_trim.hpp"
#include "common/user_file.hpp"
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
  // The size test goes first so that size - 4 cannot wrap.
  return file.size() >= 4 && at <= file.size() - 4 && std::equal(kMagic, kMagic + 4, file.begin() + at);
}

}  // namespace

Result<AotaImage> locate_aota_image(std::span<const uint8_t> file) {
  std::optional<size_t> found;
  // Magic at offset 0 settles the position without looking at the word at offset 8, and no search
  // follows even if the length check fails later.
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
      // A match without the expected word is skipped, and the search resumes just past its four
      // letters.
      from = q + 4;
    }
  }
  if (!found) return Err("固件包中找不到 AOTA 升级镜像（不是有效的 .fw 固件文件）");
  const size_t p = *found;
  const uint64_t remaining = file.size() - p;
  // 24 is the end of the length field: offset 20 plus its 4 bytes.
  if (remaining < 24) return Err("AOTA 镜像头不完整");
  const uint32_t length = le32(&file[p + 20]);
  // The upper bound keeps offset + length inside the file. With 2048 bytes remaining, 1024 to 2048
  // pass, while 1023 and 2049 fail.
  if (length < 1024 || length > remaining) {
    return Err(fmt::format("AOTA 镜像长度异常：0x{:x}（容器剩余 0x{:x}）", length, remaining));
  }
  return AotaImage{p, length};
}

std::optional<std::string> firmware_board_name(std::span<const uint8_t> image) {
  // Both tags must lie wholly inside this window; a closing tag cut by its end counts as missing.
  const std::string_view window(reinterpret_cast<const char*>(image.data()), std::min<size_t>(image.size(), 65536));
  constexpr std::string_view open = "<board_name>", close = "</board_name>";
  const size_t start = window.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t from = start + open.size();
  const size_t end = window.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text::trim(utf8::decode_lossy(window.substr(from, end - from)), text::Blanks::ascii));
}

Result<std::vector<uint8_t>> read_firmware_file(const std::string& path, uint64_t max_bytes) {
  auto bytes = read_user_file_bytes(path, max_bytes);
  // The bound is passed on to the read; here a failure only gains the path.
  if (!bytes) return Err(fmt::format("读取固件失败 {}: {}", path, bytes.error().text()));
  return std::move(*bytes);
}

}  // namespace dz::serial_ota
