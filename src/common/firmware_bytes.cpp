/*
 * Loads a firmware file whole, turning a failed read or an empty file into an error text, and
 * picks a name for a path.
 */
#include "common/firmware_bytes.hpp"

#include "common/user_file.hpp"
#include "common/utf8.hpp"

namespace dz {

Result<std::vector<uint8_t>> read_firmware_bytes(const std::filesystem::path& path, uint64_t max_bytes) {
  auto bytes = read_user_file_bytes(path, max_bytes);
  if (!bytes) return Err("打开或读取固件文件失败：" + bytes.error().text());
  if (bytes->empty()) return Err("固件文件为空");
  return std::move(*bytes);
}

std::string file_name_or(const std::filesystem::path& path, std::string_view fallback) {
  std::string name = path.filename().string();
  // A path such as "dir/" has an empty last component and gives the fallback.
  if (name.empty() || !utf8::is_valid(name)) return std::string(fallback);
  return name;
}

}  // namespace dz
