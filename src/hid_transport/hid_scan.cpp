/*
 * Turns a raw enumeration into a sorted list of interface entries. An interface from a family
 * vendor is opened and sent one HELLO; a good reply fills in the protocol fields, while a failed
 * probe still leaves the interface listed with those fields unset. Sibling lookup works on such a
 * finished list, picking entries that share vendor, product and physical id. Nothing is kept
 * between calls: the caller passes in the library context, or the process-wide worker is asked for
 * a scan.
 */
#include "hid_transport/hid_scan.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "hid_transport/hid_paths.hpp"
#include "hid_transport/hid_worker.hpp"
#include "protocol/frame.hpp"

namespace dz::hid_transport {
namespace {

constexpr std::array<uint8_t, 4> kModelMagic = {'R', 'Q', '5', '2'};

// Bytes outside A to Z, including UTF-8 sequences, pass through unchanged, and the locale has no
// influence.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool is_family_vendor(uint16_t vendor_id) {
  return vendor_id == 0x10D6 || vendor_id == 0x2207 || vendor_id == 0x2757 || vendor_id == 0x4C4A;
}

std::string source_for(uint16_t vendor_id, const std::optional<std::string>& product) {
  // For these vendor ids the product text is not consulted, so 0x2207 with "Receiver" is still
  // "BOX USB".
  if (vendor_id == 0x2207 || vendor_id == 0x2757 || vendor_id == 0x4C4A) return "BOX USB";
  std::string lower = ascii_lower(product.value_or(""));
  auto has = [&](const char* word) { return lower.find(word) != std::string::npos; };
  // Box words must be tested before receiver words: "Wireless RX Charging Case" contains both "rx"
  // and "case" and has to come out as "BOX USB".
  if (has("box") || has("case")) return "BOX USB";
  if (has("rx") || has("receiver")) return "RX USB";
  return "TX USB";
}

std::string role_name(uint8_t role) {
  switch (role) {
    case 1: return "RX";
    case 2:
    case 3:
    case 4:
    case 5: return "TX";
    case 6: return "BOX";
    default: return "LOCAL";
  }
}

std::optional<HelloResult> hello_probe(platform::HidContext& context, const std::string& path,
                                       int read_timeout_ms) {
  // The library name only matters for error texts, which the probe drops.
  auto opened = hid_open_path(context, {}, path);
  if (!opened) return std::nullopt;
  auto& device = *opened->device;  // closed when `opened` goes out of scope

  uint8_t command = protocol::code(protocol::DeviceCommand::Hello);
  auto request = protocol::build_request_frame(command, 0, {});
  if (!request) return std::nullopt;
  if (!device.write(request->frame)) return std::nullopt;

  // Zeroed because the whole buffer, not just the bytes read, goes to validation.
  std::array<uint8_t, protocol::kFrameSize> buffer{};
  auto n = device.read(buffer, read_timeout_ms);
  if (!n || *n == 0) return std::nullopt;
  auto reply = protocol::validate_response_frame(buffer, command, request->sequence);
  if (!reply) return std::nullopt;
  const auto& payload = reply->payload;
  // The size test must come first, since std::equal reads four payload bytes without knowing where
  // the payload ends. Five is the magic plus the version byte.
  if (payload.size() < 5 || !std::equal(kModelMagic.begin(), kModelMagic.end(), payload.begin())) {
    return std::nullopt;
  }
  HelloResult hello;
  hello.protocol_version = payload[4];
  // The role byte is optional: a payload of "RQ52", 3 gives version 3 and no role, while a further
  // byte 0 gives "LOCAL".
  if (payload.size() >= 6) hello.role = role_name(payload[5]);
  return hello;
}

void order_scan_results(std::vector<HidDeviceEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const HidDeviceEntry& a, const HidDeviceEntry& b) {
    auto ka = std::make_tuple(collection_sort_key(a.path), a.usage_page, a.usage);
    auto kb = std::make_tuple(collection_sort_key(b.path), b.usage_page, b.usage);
    return ka < kb;
  });
}

void order_sibling_interfaces(std::vector<HidDeviceEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const HidDeviceEntry& a, const HidDeviceEntry& b) {
    // When the flags differ exactly one is true, so returning a's flag puts the answering entry
    // first and keeps the ordering strict.
    if (a.protocol_ok != b.protocol_ok) return a.protocol_ok;
    uint32_t ca = collection_sort_key(a.path);
    uint32_t cb = collection_sort_key(b.path);
    if (ca != cb) return ca < cb;
    return a.path < b.path;  // std::string compares bytes, a prefix first
  });
}

HidResult<std::vector<HidDeviceEntry>> scan_hid_devices(platform::HidContext& context,
                                                        const std::string& library_name,
                                                        const Timings& timings) {
  auto listed = context.enumerate();
  // Failing to enumerate fails the whole scan, unlike a failed probe, which affects one entry.
  if (!listed) return std::unexpected(HidError::library(library_name, listed.error()));

  std::vector<HidDeviceEntry> entries;
  for (const auto& info : *listed) {
    // Filtering before the probe keeps other vendors' devices from being opened or written to.
    if (!is_family_vendor(info.vendor_id)) continue;
    HidDeviceEntry e;
    e.path = utf8::decode_lossy(info.path);
    // The probe needs the library's raw path; e.path is decoded lossily and may no longer hold the
    // same bytes.
    auto hello = hello_probe(context, info.path, timings.hello_read_ms);
    e.physical_id = physical_id_from_path(e.path);
    e.id = fmt::format("{:04x}:{:04x}:{}", info.vendor_id, info.product_id, e.path);
    e.vid = info.vendor_id;
    e.pid = info.product_id;
    e.usage_page = info.usage_page;
    e.usage = info.usage;
    e.interface_number = info.interface_number;
    e.product = info.product;
    e.manufacturer = info.manufacturer;
    e.serial = info.serial;
    e.source = source_for(info.vendor_id, info.product);
    if (hello) {
      e.protocol_ok = true;
      e.protocol_version = hello->protocol_version;
      e.role = hello->role;
      e.hello = hello->role ? fmt::format("RQ52 v{} {}", hello->protocol_version, *hello->role)
                            : fmt::format("RQ52 v{}", hello->protocol_version);
    }
    entries.push_back(std::move(e));
  }
  order_scan_results(entries);
  return entries;
}

std::vector<HidDeviceEntry> sibling_interfaces_in(const std::vector<HidDeviceEntry>& scanned,
                                                  const std::string& path) {
  auto found = std::find_if(scanned.begin(), scanned.end(), [&](const auto& e) { return e.path == path; });
  if (found == scanned.end()) return {};
  std::vector<HidDeviceEntry> siblings;
  for (const auto& e : scanned) {
    // The interface that was asked about matches itself, so it is part of the result.
    if (e.vid == found->vid && e.pid == found->pid && e.physical_id == found->physical_id) siblings.push_back(e);
  }
  order_sibling_interfaces(siblings);
  return siblings;
}

HidResult<std::vector<HidDeviceEntry>> hid_sibling_interfaces(const std::string& path) {
  // This blocks until the worker replies, so a call from the worker thread itself would wait for
  // its own answer until the time limit.
  auto listed = hid_worker_list();
  if (!listed) return std::unexpected(listed.error());
  return sibling_interfaces_in(*listed, path);
}

}  // namespace dz::hid_transport
