/*
 * Turns a firmware path and a target code into an inspection record, or into an error text for the
 * user. inspect_firmware_file wraps the dispatch and turns exceptions into errors; the dispatch
 * settles path, folder, extension and target code before it hands the file to the reader for its
 * kind. inspect_firmware builds on that: it drops the payload, compares the file's target name
 * with the one the code stands for and returns the record, which to_json can then write out.
 */
#include "upgrade_service/firmware_files/firmware_inspection.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <system_error>

#include "common/utf8.hpp"
#include "common/firmware_bytes.hpp"
#include "common/sha256.hpp"
#include "upgrade_service/firmware_files/firmware_container.hpp"
#include "upgrade_service/firmware_files/firmware_package.hpp"
#include "upgrade_service/firmware_files/firmware_text.hpp"

namespace dz::upgrade {
namespace fs = std::filesystem;
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The last component of the path, trailing separators ignored.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // With trailing separators gone, "dir/a.fw/" gives "a.fw"; "/" alone is left as it is and gives
  // an empty name.
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The ASCII-lower-cased text after the last '.', or none.
std::optional<std::string> extension_of(std::string_view path) {
  const std::string_view name = last_component(path);
  // Without this the second dot of ".." would start an extension, an empty one.
  if (name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, so ".fw" has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!utf8::is_valid(ext)) return std::nullopt;
  return ascii_lower(ext);
}

Result<InspectedFirmware> inspect_charge_case_file(std::string_view path) {
  auto bytes = read_firmware_bytes(fs::path(path));
  if (!bytes) return Err(bytes.error());
  FirmwareInspection i;
  i.target = "box";
  i.inputKind = "ufw";
  i.payload = file_name_or(fs::path(path), "firmware");
  i.sizeBytes = bytes->size();
  i.sha256 = sha256_hex(*bytes);
  i.upgradePath = "RQ52";
  i.versionSource = "ufw";
  i.firmwareVersionDisplay = "未知";
  // Size and hash have to be taken before this, because the move empties the buffer.
  return InspectedFirmware{"box", std::move(*bytes), std::move(i)};
}

Result<InspectedFirmware> inspect_by_kind(std::string_view path, uint8_t target, bool require_payload) {
  // Refused before anything looks at the file: the system would see the path
  // only up to the NUL and inspect another file.
  if (path.find('\0') != std::string_view::npos)
    return Err("打开或读取固件文件失败：the path contains a NUL character");
  // With an error code a missing path gives false instead of an exception, and the reader chosen
  // below reports the failure.
  std::error_code ec;
  if (fs::is_directory(fs::path(path), ec)) return Err(fmt::format("请选择固件文件，不要选择文件夹：{}", path));
  const auto ext = extension_of(path);
  // Packages leave here before the target code is looked at, so code 6 gets this far too; a
  // mismatch shows up only in inspect_firmware.
  if (ext == "rq52fw") return inspect_firmware_package(path);
  if (ext == "fw" || ext == "bin" || ext == "ufw") {
    // Settled before the file is opened, and it keeps code 6 away from the two readers below,
    // which must not be called with it.
    if (target == 6) {
      if (ext == "ufw") return inspect_charge_case_file(path);
      return Err("BOX 升级请选择 .ufw 文件");
    }
    if (ext == "fw") return read_fw_container(path, target, require_payload);
    if (ext == "bin") return inspect_ota_image(path, target);
    return Err("RX/TX 本地升级请选择 .fw/.rq52fw 固件包，或构建目录中的 ota_upd.bin/ota_temp.bin");
  }
  return Err(fmt::format("不支持的固件文件类型：{}。RX/TX 请选择单文件 .fw，BOX 请选择 .ufw。", path));
}

}  // namespace

std::string_view version_compare_text(VersionCompare compare) {
  switch (compare) {
    case VersionCompare::kUpgrade: return "upgrade";
    case VersionCompare::kSame: return "same";
    case VersionCompare::kDowngrade: return "downgrade";
    case VersionCompare::kUnknown: break;
  }
  return "unknown";
}

Json to_json(const FirmwareInspection& i) {
  // Keys come out in the order of these assignments, so moving a line changes the text.
  Json j = Json::object();
  j["target"] = i.target;
  j["inputKind"] = i.inputKind;
  j["payload"] = i.payload;
  j["sizeBytes"] = i.sizeBytes;
  j["sha256"] = i.sha256;
  j["sidecars"] = i.sidecars;
  j["upgradePath"] = i.upgradePath;
  j["versionName"] = optional_text(i.versionName);
  j["versionCode"] = optional_text(i.versionCode);
  j["versionSource"] = i.versionSource;
  j["firmwareVersionDisplay"] = i.firmwareVersionDisplay;
  j["currentVersionDisplay"] = optional_text(i.currentVersionDisplay);
  j["versionCompare"] = version_compare_text(i.versionCompare);
  j["forced"] = i.forced;
  j["payloadEmbedded"] = i.payloadEmbedded;
  return j;
}

std::optional<std::string> target_name_of_code(uint8_t target) {
  if (target == 0) return std::nullopt;
  if (target == 1) return "rx";
  // 0 and 1 have returned already, so this covers 2 to 5.
  if (target <= 5) return "tx";
  if (target == 6) return "box";
  return "local";
}

Result<InspectedFirmware> inspect_firmware_file(std::string_view path, uint8_t target, bool require_payload) {
  // Nothing escapes as an exception: running out of memory for a huge file is
  // a read failure like any other.
  try {
    return inspect_by_kind(path, target, require_payload);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to stand first for this text to be
    // used.
    return Err("打开或读取固件文件失败：out of memory");
  } catch (const std::exception& ex) {
    return Err(std::string("打开或读取固件文件失败：") + ex.what());
  }
}

Result<FirmwareInspection> inspect_firmware(std::string_view firmware_path, uint8_t target) {
  auto inspected = inspect_firmware_file(firmware_path, target, false);
  if (!inspected) return Err(inspected.error());
  // Code 0 expects no name and accepts any target; code 3 expects "tx" and refuses a file whose
  // target is "rx".
  if (const auto expected = target_name_of_code(target); expected && inspected->target != *expected)
    return Err(fmt::format("固件 target={} 与当前目标 {} 不匹配", inspected->target, *expected));
  return std::move(inspected->inspection);
}

}  // namespace dz::upgrade
