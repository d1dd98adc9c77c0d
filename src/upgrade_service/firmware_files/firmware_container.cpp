/*
 * Reads firmware from disk, either a bare AOTA image or a .fw container, and returns its target
 * name, the payload bytes and an inspection record. A container is first checked entry by entry;
 * its version details then come from an entry inside it, and its payload from a named entry, a
 * default entry or an image file in the same folder. A bare image takes its version from text
 * files next to it. Both routes share the version parsers and the AOTA header check, and nothing
 * is written to disk.
 */
#include "upgrade_service/firmware_files/firmware_container.hpp"

#include <filesystem>
#include <fmt/format.h>

#include "common/text_trim.hpp"
#include "common/utf8.hpp"
#include "common/firmware_bytes.hpp"
#include "common/sha256.hpp"
#include "upgrade_service/firmware_files/firmware_text.hpp"
#include "upgrade_service/firmware_files/zip/crc32.hpp"

namespace dz::upgrade {
namespace fs = std::filesystem;
namespace {

// The header has room for 32 bytes of fields and 15 directory entries of 32 bytes each: 32 + 15 *
// 32 = 512.
constexpr size_t kContainerHeader = 512;
constexpr size_t kMaxEntries = 15;
constexpr std::string_view kNoEmbeddedPayload = "缺少内置升级数据";

// Widened before shifting, as a byte promoted to int could overflow when shifted by 24. The result
// does not depend on the host's byte order.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// A file of the folder read as UTF-8 text; none when missing, unreadable or
// not valid UTF-8.
std::optional<std::string> read_text_file(const fs::path& path) {
  auto bytes = read_firmware_bytes(path);
  // The match is on the error's wording, so a reworded text would make an empty file count as
  // missing.
  if (!bytes) {
    // An empty file is still a readable (empty) text.
    if (bytes.error() == "固件文件为空") return std::string();
    return std::nullopt;
  }
  std::string text(bytes->begin(), bytes->end());
  if (!utf8::is_valid(text)) return std::nullopt;
  return text;
}

// Gives none for a bare file name, unlike containing_folder, which gives ".". So "x.bin" gets no
// lookup of neighbouring version files, while "./x.bin" does.
std::optional<fs::path> folder_of(std::string_view path) {
  fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

// The folder that holds the file: a bare file name lies in the working folder.
fs::path containing_folder(std::string_view path) {
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

FirmwareVersionInfo with_source(std::string source) {
  FirmwareVersionInfo info;
  info.source = std::move(source);
  return info;
}

// Names match without regard to ASCII case, and the first of several duplicates wins. The pointer
// refers into `entries` and holds only while that vector is left unchanged.
const FwContainerEntry* find_entry(const std::vector<FwContainerEntry>& entries, std::string_view name) {
  for (const auto& e : entries)
    if (equals_ignore_ascii_case(e.name, name)) return &e;
  return nullptr;
}

// A view, not a copy; it relies on parse_fw_container having checked the entry's range against
// these same bytes.
std::span<const uint8_t> entry_data(std::span<const uint8_t> bytes, const FwContainerEntry& e) {
  return bytes.subspan(e.offset, e.length);
}

}  // namespace

// Reads key=value lines. Unknown keys, lines without "=" and empty values are skipped, and a
// repeated key takes its last non-empty value. Keys are case-sensitive; the target is lower-cased
// but not checked against known names.
FirmwareVersionInfo parse_fw_ver_txt(std::string_view text) {
  FirmwareVersionInfo info = with_source("fw_ver.txt");
  size_t start = 0;
  // The last line sets start to size + 1, which ends the loop; with "<=" a text lacking a final
  // newline is still read to its end.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    // Only the first "=" splits, so "version_name=a=b" yields "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const auto key = text::trim(line.substr(0, eq), text::Blanks::unicode);
    const auto value = text::trim(line.substr(eq + 1), text::Blanks::unicode);
    if (value.empty()) continue;
    if (key == "target") info.target = ascii_lower(value);
    else if (key == "payload") info.payload = std::string(value);
    else if (key == "version_code") info.version_code = std::string(value);
    else if (key == "version_name") info.version_name = std::string(value);
  }
  return info;
}

// A plain text search, not an XML parser: the opening tag must match exactly, without attributes,
// and only its first occurrence is looked at. "<version_code> 12 </version_code>" gives "12",
// while blank content counts as absent.
std::optional<std::string> xml_tag_text(std::string_view text, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag);
  const std::string close = fmt::format("</{}>", tag);
  const size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + open.size());
  const size_t end = rest.find(close);
  if (end == std::string_view::npos) return std::nullopt;
  const auto value = text::trim(rest.substr(0, end), text::Blanks::unicode);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

FirmwareVersionInfo version_from_aota(std::string_view image_path) {
  const auto folder = folder_of(image_path);
  if (!folder) return with_source("AOTA bin");
  // The first readable file wins outright: even an empty fw_ver.txt keeps firmware.xml from being
  // consulted.
  if (auto text = read_text_file(*folder / "fw_ver.txt")) return parse_fw_ver_txt(*text);
  if (auto text = read_text_file(*folder / "firmware.xml")) {
    FirmwareVersionInfo info = with_source("firmware.xml");
    info.version_code = xml_tag_text(*text, "version_code");
    info.version_name = xml_tag_text(*text, "version_name");
    return info;
  }
  return with_source("AOTA bin");
}

std::optional<std::string> atttest_version_name(std::string_view text) {
  constexpr std::string_view kItem = "name = \"S2804\"";
  constexpr std::string_view kValue = "value = \"";
  constexpr size_t kWindow = 256;
  const size_t at = text.find(kItem);
  if (at == std::string_view::npos) return std::nullopt;
  // Searched as bytes, so a window that ends inside a character is harmless.
  const std::string_view window = text.substr(at, kWindow);
  const size_t v = window.find(kValue);
  if (v == std::string_view::npos) return std::nullopt;
  const std::string_view after = window.substr(v + kValue.size());
  const size_t quote = after.find('"');
  if (quote == std::string_view::npos) return std::nullopt;
  const auto value = text::trim(after.substr(0, quote), text::Blanks::unicode);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

bool is_ota_image(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 'A' && bytes[1] == 'O' && bytes[2] == 'T' && bytes[3] == 'A';
}

// Checks the magic, the entry count and then each directory entry; one bad entry refuses the whole
// container. An entry holds a name of up to 12 bytes, the offset at 16, the length at 20 and the
// CRC at 28.
Result<std::vector<FwContainerEntry>> parse_fw_container(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kMagic[8] = {'A', 'C', 'T', 'T', 'E', 'S', 'T', '0'};
  if (bytes.size() < kContainerHeader || !std::equal(kMagic, kMagic + 8, bytes.begin()))
    return Err("固件包格式不正确：不是 RQ52 单文件 .fw");
  const unsigned count = bytes[12];
  if (count == 0 || count > kMaxEntries) return Err(fmt::format("固件包文件数量异常：{}", count));
  std::vector<FwContainerEntry> entries;
  for (unsigned i = 0; i < count; ++i) {
    // Entry 0 starts at byte 32 and entry 1 at 64. With the count capped at 15 the last one ends
    // at 512, inside the size already checked.
    const uint8_t* d = bytes.data() + 32 + 32 * i;
    // A name that fills all 12 bytes has no terminating zero, so the bound must be tested before
    // the byte.
    size_t name_len = 0;
    while (name_len < 12 && d[name_len] != 0) ++name_len;
    FwContainerEntry e;
    e.name = std::string(text::trim(utf8::decode_lossy(std::span<const uint8_t>(d, name_len)), text::Blanks::unicode));
    e.offset = le32(d + 16);
    e.length = le32(d + 20);
    const uint32_t crc = le32(d + 28);
    if (e.length == 0 || e.name.empty()) return Err("固件包目录项无效");
    // In 64 bits, so that offset + length cannot wrap past the end check.
    if (e.offset < kContainerHeader || uint64_t{e.offset} + e.length > bytes.size())
      return Err(fmt::format("固件包内文件越界：{}", e.name));
    // Must follow the range check, since subspan does not check bounds itself.
    if (zip::crc32_of(entry_data(bytes, e)) != crc) return Err(fmt::format("固件包内文件 CRC 校验失败：{}", e.name));
    entries.push_back(std::move(e));
  }
  return entries;
}

Result<InspectedFirmware> inspect_ota_image(std::string_view path, uint8_t target) {
  auto bytes = read_firmware_bytes(fs::path(path));
  if (!bytes) return Err(bytes.error());
  if (!is_ota_image(*bytes)) return Err("AOTA 升级数据格式不正确：文件头不是 AOTA");
  // A target of 1 to 5 decides the name by itself; the path is consulted only for other values.
  std::string name = target == 1                  ? "rx"
                     : target >= 2 && target <= 5 ? "tx"
                                                  : infer_target_from_path(path);
  const FirmwareVersionInfo info = version_from_aota(path);
  FirmwareInspection i;
  i.target = name;
  i.inputKind = "bin";
  i.payload = file_name_or(fs::path(path), "ota_upd.bin");
  i.sizeBytes = bytes->size();
  i.sha256 = sha256_hex(*bytes);
  // Only a version file that was really used is listed; the "AOTA bin" label is no file.
  if (info.source == "fw_ver.txt" || info.source == "firmware.xml") i.sidecars.push_back(info.source);
  i.upgradePath = "Legacy HID AOTA";
  i.versionName = info.version_name;
  i.versionCode = info.version_code;
  i.versionSource = info.source;
  i.firmwareVersionDisplay = firmware_version_display(i.versionName, i.versionCode);
  // The size and digest were taken above, because this moves the bytes away.
  return InspectedFirmware{std::move(name), std::move(*bytes), std::move(i)};
}

// Picks version, target and payload in turn, each from the container first. With require_payload
// false, a container without a payload still succeeds, so that it can be inspected.
Result<InspectedFirmware> read_fw_container(std::string_view path, uint8_t target, bool require_payload) {
  auto read = read_firmware_bytes(fs::path(path));
  if (!read) return Err(read.error());
  const std::vector<uint8_t>& bytes = *read;
  auto parsed = parse_fw_container(bytes);
  if (!parsed) return Err(parsed.error());
  const auto& entries = *parsed;

  FirmwareVersionInfo info = with_source("unknown");
  // When fw_ver.txt is present, atttest.bin is not consulted, even if the text names no version.
  if (const auto* ver = find_entry(entries, "fw_ver.txt")) {
    info = parse_fw_ver_txt(utf8::decode_lossy(entry_data(bytes, *ver)));
  } else if (const auto* att = find_entry(entries, "atttest.bin")) {
    if (auto name = atttest_version_name(utf8::decode_lossy(entry_data(bytes, *att)))) {
      info.source = "atttest.bin:S2804";
      info.version_name = std::move(name);
    }
  }

  std::string target_name;
  // The container's own target outranks the caller's, which in turn outranks a guess from the
  // path.
  if (info.target) target_name = *info.target;
  else if (target >= 1 && target <= 5) target_name = target == 1 ? "rx" : "tx";
  else target_name = infer_target_from_path(path);

  std::optional<std::string> payload_name;
  std::vector<uint8_t> payload;
  const FwContainerEntry* chosen = nullptr;
  if (info.payload) {
    // A payload named in fw_ver.txt but not found in the directory is no error; the default names
    // are tried next.
    if ((chosen = find_entry(entries, *info.payload))) payload_name = *info.payload;
  }
  for (std::string_view wanted : {"ota_temp.bin", "ota_ab.bin"}) {
    if (chosen) break;
    if ((chosen = find_entry(entries, wanted))) payload_name = std::string(wanted);
  }
  std::vector<std::string> sidecars;
  if (chosen) {
    const auto data = entry_data(bytes, *chosen);
    // A chosen entry with the wrong header fails the read, whereas a file in the folder with the
    // wrong header is merely passed over below.
    if (!is_ota_image(data)) return Err(fmt::format("固件包内的升级数据格式不正确：{}", *payload_name));
    payload.assign(data.begin(), data.end());
  } else {
    // A bare file name is searched beside like any other path: in the working
    // folder, with the version files there read for the image taken.
    const fs::path folder = containing_folder(path);
    for (std::string_view wanted : {"ota_upd.bin", "ota_temp.bin", "ota_ab.bin"}) {
      const fs::path candidate = folder / wanted;
      auto image = read_firmware_bytes(candidate);
      if (!image || !is_ota_image(*image)) continue;
      const FirmwareVersionInfo beside = version_from_aota(candidate.string());
      // Fills gaps only, so a version found inside the container is kept.
      if (!info.version_code) info.version_code = beside.version_code;
      if (!info.version_name) info.version_name = beside.version_name;
      if (info.source == "unknown" || info.source == "atttest.bin:S2804") info.source = beside.source;
      payload = std::move(*image);
      payload_name = std::string(wanted);
      sidecars.push_back(std::string(wanted));
      break;
    }
  }

  // Also true for an image taken from the folder; in that case the file's name is listed in the
  // sidecars too.
  const bool embedded = payload_name.has_value();
  if (!embedded && require_payload)
    return Err("固件包缺少 USB 升级数据，请选择 ota_upd.bin/ota_temp.bin，或使用包含升级数据的固件包");

  FirmwareInspection i;
  i.target = target_name;
  i.inputKind = "fw";
  i.payload = embedded ? *payload_name : std::string(kNoEmbeddedPayload);
  // Without a payload this is 0, and the digest below is that of zero bytes.
  i.sizeBytes = payload.size();
  i.sha256 = sha256_hex(payload);
  i.sidecars = std::move(sidecars);
  i.upgradePath = "RQ52";
  i.versionName = info.version_name;
  i.versionCode = info.version_code;
  i.versionSource = info.source.empty() ? "unknown" : info.source;
  i.firmwareVersionDisplay = firmware_version_display(i.versionName, i.versionCode);
  i.payloadEmbedded = embedded;
  return InspectedFirmware{std::move(target_name), std::move(payload), std::move(i)};
}

}  // namespace dz::upgrade
