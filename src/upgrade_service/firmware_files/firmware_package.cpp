/*
 * Turns a package path into an InspectedFirmware by opening the archive, parsing its manifest,
 * reading the payload which that manifest names and comparing digests. A step that fails ends the
 * run with its own message, so the text tells which step it was. Parsing takes only text and knows
 * nothing of archives; the inspection passes its error on behind a prefix. The report is filled in
 * only after the digest has matched.
 */
#include "upgrade_service/firmware_files/firmware_package.hpp"

#include <filesystem>
#include <fmt/format.h>

#include "common/json_read.hpp"
#include "common/firmware_bytes.hpp"
#include "common/sha256.hpp"
#include "upgrade_service/firmware_files/firmware_text.hpp"

namespace dz::upgrade {
namespace {

constexpr std::string_view kRecord = "struct FirmwareManifest";

// Tells three outcomes apart: null gives a successful result holding nullopt, a string gives a
// filled optional, and other types give the reader's error.
Result<std::optional<std::string>> optional_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto s = json_read::read_string(value);
  if (!s) return Err(s.error());
  return std::optional<std::string>(std::move(*s));
}

}  // namespace

Result<FirmwarePackageManifest> parse_firmware_manifest(std::string_view text) {
  // The JSON parser would skip a leading byte-order mark; a manifest is plain JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return Err("expected value at line 1 column 1");
  static constexpr std::string_view kKeys[] = {"target", "payload", "sha256", "version_code", "version"};
  auto parsed = json_read::parse_strict(text, kKeys);
  if (!parsed) return Err(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return Err(json_read::invalid_type(j, kRecord));
  FirmwarePackageManifest m;
  // Presence is tracked apart from the values, so a required key holding an empty string still
  // counts as given.
  bool has_target = false, has_payload = false, has_sha = false;
  // Members in document order, as they stand, so the first bad one is named.
  for (const auto& [key, value] : j.items()) {
    std::string* required = nullptr;
    if (key == "target") required = &m.target, has_target = true;
    else if (key == "payload") required = &m.payload, has_payload = true;
    else if (key == "sha256") required = &m.sha256, has_sha = true;
    if (required) {
      auto s = json_read::read_string(value);
      if (!s) return Err(s.error());
      *required = std::move(*s);
      continue;
    }
    // A key that is left out and one set to null both end as nullopt in the manifest.
    if (key == "version_code" || key == "version") {
      auto s = optional_string(value);
      if (!s) return Err(s.error());
      (key == "version" ? m.version : m.version_code) = std::move(*s);
    }
  }
  // Runs after the loop, so a wrong type is reported before a missing key: {"target":5} fails on
  // the integer, not on the absent payload.
  if (!has_target) return Err(json_read::missing_field("target"));
  if (!has_payload) return Err(json_read::missing_field("payload"));
  if (!has_sha) return Err(json_read::missing_field("sha256"));
  return m;
}

Result<InspectedFirmware> inspect_firmware_package(std::string_view path, const PackageLimits& limits) {
  auto source = zip::file_source(std::filesystem::path(path));
  if (!source) return Err("打开固件包失败：" + source.error());
  auto archive = zip::ZipArchive::open(std::move(*source), limits.zip);
  if (!archive) return Err("固件包格式错误：需要 .rq52fw zip 包，错误：" + archive.error());

  auto manifest_entry = archive->open_entry("manifest.json");
  // The reason from open_entry is dropped, so an entry that exists but cannot be opened is also
  // reported as missing.
  if (!manifest_entry) return Err("固件包缺少 manifest.json");
  auto manifest_bytes = archive->read(*manifest_entry);
  if (!manifest_bytes) return Err("读取 manifest.json 失败：" + manifest_bytes.error());
  auto manifest = parse_firmware_manifest(
      std::string_view(reinterpret_cast<const char*>(manifest_bytes->data()), manifest_bytes->size()));
  if (!manifest) return Err("manifest.json 解析失败：" + manifest.error());

  auto payload_entry = archive->open_entry(manifest->payload);
  if (!payload_entry) return Err(fmt::format("固件包缺少 payload 文件：{}", manifest->payload));
  // The digest follows the decoder on its own thread for a large payload.
  Sha256 digest;
  auto payload = archive->read(*payload_entry, [&digest](std::span<const uint8_t> piece) { digest.update(piece); });
  if (!payload) return Err("读取 payload 失败：" + payload.error());

  std::string sha = digest.hex();
  // Letter case is ignored but length is not, so a digest followed by a blank is refused.
  if (!equals_ignore_ascii_case(sha, manifest->sha256)) return Err("固件 payload sha256 校验失败");

  FirmwareInspection i;
  i.target = manifest->target;
  i.inputKind = "rq52fw";
  i.payload = manifest->payload;
  // Has to be read before the return statement moves the payload bytes out.
  i.sizeBytes = payload->size();
  i.sha256 = std::move(sha);
  i.upgradePath = "RQ52";
  i.versionName = manifest->version;
  i.versionCode = manifest->version_code;
  i.versionSource = "manifest.json";
  i.firmwareVersionDisplay = firmware_version_display(i.versionName, i.versionCode);
  return InspectedFirmware{manifest->target, std::move(*payload), std::move(i)};
}

}  // namespace dz::upgrade
