/*
 * Finds the version and identity of one target. read_device_version first sends the info command
 * over the candidate interfaces and decodes the TLV reply. If that request fails and the target
 * qualifies, it falls back to the compatibility report, which yields a version number and nothing
 * else. Both routes build the display text with version_display_text and record in source which
 * one answered. No guard is taken here, so the caller must hold it.
 */
#include "device_service/device_version.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "common/text_trim.hpp"
#include "common/utf8.hpp"
#include "device_service/byte_order.hpp"
#include "device_service/candidates.hpp"
#include "hid_transport/hid_paths.hpp"
#include "hid_transport/hid_scan.hpp"
#include "hid_transport/hid_worker.hpp"
#include "protocol/frame.hpp"
#include "protocol/json_optional.hpp"
#include "protocol/tlv.hpp"

namespace dz::device_service {
namespace {

using hid_transport::HidError;

using protocol::kTlvSerialNumber;
using protocol::kTlvVersionCode;
using protocol::kTlvVersionName;

// A text item: lossy UTF-8, NULs and then white space trimmed from both ends;
// a blank result keeps the earlier value.
void take_text(std::span<const uint8_t> value, std::optional<std::string>& field) {
  if (value.empty()) return;
  std::string text = utf8::decode_lossy(value);
  const auto first = text.find_first_not_of('\0');
  // The npos case must be handled apart, since substr would throw on it. NULs go before white
  // space so that a blank in front of the padding is trimmed as well: "1.4 " followed by NULs ends
  // as "1.4".
  text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of('\0') - first + 1);
  text = std::string(text::trim(text, text::Blanks::unicode));
  if (!text.empty()) field = std::move(text);
}

// COL03 0, COL04 1, COL01 2, COL02 3, others 4.
int legacy_rank(std::string_view path) { return collection_rank(path, {3, 4, 1, 2}); }

// Ties in rank are settled by the path text, so the probing order does not depend on the order of
// the scan.
bool order_legacy_version_paths(const std::string& a, const std::string& b) {
  const int rank_a = legacy_rank(a);
  const int rank_b = legacy_rank(b);
  if (rank_a != rank_b) return rank_a < rank_b;
  return a < b;
}

// The compatibility probe carries no target number, so its answer describes whatever sits at the
// path. Targets 0 and 1 always qualify, 2 to 5 need the check below, and higher ones never do.
bool wants_legacy_probe(const std::string& path, uint8_t target) {
  if (target <= 1) return true;
  if (target > 5) return false;
  // A transmitter only when it is itself on USB at this path.
  auto entries = hid_transport::hid_worker_list();
  // A failed listing counts as no, and the caller then reports the error of the first request
  // alone.
  if (!entries) return false;
  return std::any_of(entries->begin(), entries->end(),
                     [&](const auto& e) { return e.path == path && e.source == "TX USB"; });
}

std::vector<std::string> legacy_probe_paths(const std::string& path) {
  auto siblings = hid_transport::hid_sibling_interfaces(path);
  // Without a usable sibling list the given path is still tried by itself.
  if (!siblings || siblings->empty()) return {path};
  std::vector<std::string> paths;
  for (const auto& entry : *siblings) paths.push_back(entry.path);
  // The requested path must be among those probed even if the scan did not return it.
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  std::stable_sort(paths.begin(), paths.end(), order_legacy_version_paths);
  return paths;
}

// The compatibility version report: write 55 5E 00 03, read 55 5E and a
// big-endian version number.
Result<uint32_t> probe_legacy_version(const std::string& path, const Timings& timings) {
  // Gathers one note per path that failed; they are joined into the error if no path answers.
  std::vector<std::string> notes;
  for (const auto& probe_path : legacy_probe_paths(path)) {
    auto opened = hid_transport::hid_worker_open(probe_path);
    if (!opened) {
      notes.push_back(opened.error().text());
      continue;
    }
    auto& device = *opened->device;
    // The remaining bytes of the 64 are zero.
    std::array<uint8_t, 64> request{0x55, 0x5E, 0x00, 0x03};
    if (auto written = device.write(request); !written) {
      notes.push_back(HidError::library(opened->library_name, written.error()).text());
      continue;
    }
    std::array<uint8_t, 64> reply{};
    auto read = device.read(reply, timings.legacy_version_read_ms);
    if (!read) {
      notes.push_back(HidError::library(opened->library_name, read.error()).text());
      continue;
    }
    // Two marker bytes and four version bytes make six. The received length is checked because the
    // buffer starts zeroed, and a short reply would otherwise read as a number padded with zeros.
    // The reply 55 5E 00 01 04 00 gives 0x00010400, shown as V1.4.0.
    if (*read >= 6 && reply[0] == 0x55 && reply[1] == 0x5E) {
      return u32_be(&reply[2]);
    }
    notes.push_back("未收到版本响应");
  }
  return Err(join_failures(notes));
}

}  // namespace

Json to_json(const DeviceVersionInfo& info) {
  Json out = Json::object();
  out["versionCode"] = protocol::optional_json(info.versionCode);
  out["versionName"] = protocol::optional_json(info.versionName);
  out["versionDisplay"] = info.versionDisplay;
  out["sn"] = protocol::optional_json(info.sn);
  out["source"] = info.source;
  out["protocolVersion"] = protocol::optional_json(info.protocolVersion);
  out["capabilities"] = protocol::optional_json(info.capabilities);
  return out;
}

std::string version_display_text(const std::optional<std::string>& name, std::optional<uint32_t> code) {
  if (name) {
    std::string trimmed(text::trim(*name, text::Blanks::unicode));
    if (!trimmed.empty()) return trimmed;
  }
  // The top byte is ignored: 0x00010203 gives "V1.2.3", while 0x07000000 counts as no version.
  if (code && (*code & 0xFFFFFF) != 0) {
    return fmt::format("V{}.{}.{}", (*code >> 16) & 0xFF, (*code >> 8) & 0xFF, *code & 0xFF);
  }
  return "未知";
}

DeviceVersionInfo decode_version_reply(std::span<const uint8_t> payload) {
  DeviceVersionInfo info;
  // Items may come in any order, and a later usable one replaces an earlier one of the same type.
  // Values that are too short leave their field as it was.
  for (const auto& item : protocol::parse_tlv_items(payload)) {
    const std::span<const uint8_t> value = item.value;
    switch (item.type) {
      case kTlvSerialNumber: take_text(value, info.sn); break;
      case kTlvVersionName: take_text(value, info.versionName); break;
      case kTlvVersionCode:
        // Low byte first, unlike the compatibility report: 00 04 01 00 is 0x00010400.
        if (value.size() >= 4) info.versionCode = u32_le(value.data());
        break;
      case protocol::kTlvProtocolVersion:
        if (!value.empty()) info.protocolVersion = value[0];
        break;
      case protocol::kTlvCapabilities:
        if (value.size() >= 4) info.capabilities = u32_le(value.data());
        break;
      default: break;
    }
  }
  // Must follow the loop, as the name takes precedence over the number wherever it stands in the
  // reply.
  info.versionDisplay = version_display_text(info.versionName, info.versionCode);
  info.source = "rq52";
  return info;
}

Result<DeviceVersionInfo> read_device_version(const std::string& path, uint8_t target, const Timings& timings) {
  auto reply = request_first_responding(path, protocol::code(protocol::DeviceCommand::Info), target,
                                        timings.version_request_ms);
  // Any reply settles the matter, even one that decodes to no version; the compatibility probe is
  // for a failed request.
  if (reply) return decode_version_reply(*reply);

  if (!wants_legacy_probe(path, target)) return Err("read target version failed: RQ52 " + reply.error());
  auto legacy = probe_legacy_version(path, timings);
  if (!legacy) return Err(fmt::format("读取设备版本失败：RQ52 {}; 兼容 HID {}", reply.error(), legacy.error()));
  DeviceVersionInfo info;
  // The serial number, name, protocol version and capabilities stay unset on this route.
  info.versionCode = *legacy;
  info.versionDisplay = version_display_text(std::nullopt, *legacy);
  info.source = "legacy";
  return info;
}

}  // namespace dz::device_service
