/*
 * Builds the list of HID interfaces from sysfs, without opening any device node. Each hidraw entry
 * is followed to its HID device folder, where the uevent gives the ids and the report descriptor
 * gives the top-level collections. Every collection becomes an entry with a synthesised interface
 * path and a route that picks its reports out of the node they share. Unreadable entries are
 * skipped, so one bad device does not stop the listing.
 */
#include "platform/hid/hidraw_sysfs_linux.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "platform/hid/hid_report_descriptor.hpp"

namespace dz::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::array<uint32_t, 4> kFamilyVendors = {0x10D6, 0x2207, 0x2757, 0x4C4A};
constexpr uint32_t kBusUsb = 0x0003;
constexpr size_t kMaxDescriptorBytes = 65536;  // the kernel's own limit is 4096

// Returns nothing when the file cannot be opened, and an empty string when it has no text. The
// trailing newline of sysfs attributes must go, since parse_hex refuses "01\n".
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::optional<std::vector<uint8_t>> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes;
  char buffer[4096];
  // The last short read sets the fail state but still delivers bytes, hence the gcount test: 5000
  // bytes arrive as 4096, then 904, and the next pass reads 0 and ends.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > kMaxDescriptorBytes) return std::nullopt;
  }
  return bytes;
}

std::optional<uint32_t> parse_hex(std::string_view text) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The whole text must be hex digits that fit 32 bits; a partly parsed value such as "12x" is
  // refused.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// What the HID device's uevent says: HID_ID=0003:000010D6:00001234, HID_NAME, HID_UNIQ.
struct HidUevent {
  HidIds ids;
  std::optional<std::string> name;
  std::optional<std::string> uniq;
};

// Parses KEY=value lines in any order and skips those it does not know. The result exists only if
// a well-formed HID_ID was found, while name and uniq may be missing.
std::optional<HidUevent> read_uevent(const fs::path& hid_dir) {
  auto text = read_text(hid_dir / "uevent");
  if (!text) return std::nullopt;
  HidUevent out;
  bool have_id = false;
  size_t pos = 0;
  while (pos <= text->size()) {
    size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + pos, end - pos);
    // Advanced before any `continue`, so a skipped line cannot stall the loop; after the last line
    // pos is size + 1, which ends it.
    pos = end + 1;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "HID_ID") {
      auto c1 = value.find(':'), c2 = value.rfind(':');
      // Two separate colons are needed. In 0003:000010D6:00001234 they are at 4 and 13, which
      // gives bus 3, vendor 0x10D6 and product 0x1234.
      if (c1 == std::string_view::npos || c2 == c1) continue;
      auto bus = parse_hex(value.substr(0, c1));
      auto vid = parse_hex(value.substr(c1 + 1, c2 - c1 - 1));
      auto pid = parse_hex(value.substr(c2 + 1));
      if (!bus || !vid || !pid) continue;
      out.ids = HidIds{*bus, *vid, *pid};
      have_id = true;
    } else if (key == "HID_NAME") {
      out.name = std::string(value);
    } else if (key == "HID_UNIQ") {
      out.uniq = std::string(value);
    }
  }
  if (!have_id) return std::nullopt;
  return out;
}

// Only characters that cannot end a path segment or an "&" field.
std::string instance_text(const std::string& name) {
  std::string out;
  for (char c : name) {
    bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
                c == ':' || c == '_';
    out += keep ? c : '_';
  }
  // An empty name still needs a segment between the "#" marks of the path.
  return out.empty() ? std::string("0") : out;
}

// The hidrawN number for ordering; names without one sort last.
long node_number(const std::string& name) {
  constexpr std::string_view prefix = "hidraw";
  if (name.rfind(prefix, 0) != 0) return -1;
  long n = 0;
  auto [end, ec] = std::from_chars(name.data() + prefix.size(), name.data() + name.size(), n);
  // Digits must run to the end of the name: "hidraw10" gives 10, "hidraw1a" gives -1.
  if (ec != std::errc() || end != name.data() + name.size()) return -1;
  return n;
}

struct NodeFacts {
  HidInterfaceInfo base;  // everything but path, usage page and usage
  std::string instance;
  std::optional<HidReportDescriptor> descriptor;
};

// Collects what all collections of one node have in common. Nothing is returned for a node whose
// HID folder or ids cannot be read, or whose vendor is not of the family.
std::optional<NodeFacts> read_node(const fs::path& class_entry) {
  std::error_code ec;
  // The link must be resolved first, because parent_path below works on the text of the path and
  // would otherwise climb the class folder.
  fs::path hid_dir = fs::canonical(class_entry / "device", ec);
  if (ec) return std::nullopt;
  auto uevent = read_uevent(hid_dir);
  // Compared at the full 32 bits, before the ids are narrowed to 16 for the listing.
  if (!uevent || !is_family_vendor(uevent->ids.vendor)) return std::nullopt;

  NodeFacts facts;
  facts.base.vendor_id = static_cast<uint16_t>(uevent->ids.vendor);
  facts.base.product_id = static_cast<uint16_t>(uevent->ids.product);
  facts.instance = instance_text(hid_dir.filename().string());
  facts.base.product = non_empty(uevent->name);
  facts.base.serial = non_empty(uevent->uniq);

  // On USB the HID device sits in the USB interface's folder, which sits in
  // the USB device's folder: the interface number and the device's strings.
  fs::path usb_interface = hid_dir.parent_path();
  fs::path usb_device = usb_interface.parent_path();
  if (uevent->ids.bus == kBusUsb && fs::exists(usb_interface / "bInterfaceNumber", ec) &&
      fs::exists(usb_device / "idVendor", ec)) {
    if (auto number = read_text(usb_interface / "bInterfaceNumber")) {
      if (auto value = parse_hex(*number)) facts.base.interface_number = static_cast<int32_t>(*value);
    }
    // The USB folder's name is the same for all interfaces of a device, which the "mi" field then
    // tells apart. The strings below replace the uevent's even when the USB folder has none.
    facts.instance = instance_text(usb_device.filename().string());
    facts.base.product = non_empty(read_text(usb_device / "product"));
    facts.base.manufacturer = non_empty(read_text(usb_device / "manufacturer"));
    facts.base.serial = non_empty(read_text(usb_device / "serial"));
  }
  if (auto bytes = read_bytes(hid_dir / "report_descriptor")) {
    // A descriptor that is missing, too large, unparsable or without collections leaves the field
    // empty, and the node is then listed as a single entry.
    if (auto parsed = parse_report_descriptor(*bytes); parsed && !parsed->collections.empty()) {
      facts.descriptor = std::move(*parsed);
    }
  }
  return facts;
}

}  // namespace

// Goes from a device number to the ids at full width, without a vendor test, so callers have to
// judge the vendor themselves.
std::optional<HidIds> hidraw_char_device_ids(const HidrawSysfs& where, unsigned major, unsigned minor) {
  const fs::path entry = where.sysfs_root / "dev" / "char" / fmt::format("{}:{}", major, minor);
  std::error_code ec;
  auto subsystem = fs::read_symlink(entry / "subsystem", ec);
  if (ec || subsystem.filename() != "hidraw") return std::nullopt;
  fs::path hid_dir = fs::canonical(entry / "device", ec);
  if (ec) return std::nullopt;
  auto uevent = read_uevent(hid_dir);
  if (!uevent) return std::nullopt;
  return uevent->ids;
}

// Decides whether a collection gets a report read from the shared node. With own ids {1} and
// claimed ids {1, 2}, report 1 is accepted, 2 is refused as another collection's, and 3 is
// accepted because no collection claims it.
bool ReportRoute::accepts(const uint8_t* report, size_t size) const {
  if (everything) return true;
  if (size == 0) return false;
  const uint8_t id = report[0];
  // Own ids come first since claimed_ids contains them too.
  if (std::find(own_ids.begin(), own_ids.end(), id) != own_ids.end()) return true;
  return std::find(claimed_ids.begin(), claimed_ids.end(), id) == claimed_ids.end();
}

bool is_family_vendor(uint32_t vendor_id) {
  return std::find(kFamilyVendors.begin(), kFamilyVendors.end(), vendor_id) != kFamilyVendors.end();
}

// Gives the same text for the same input, which matters because resolve_interface_path compares
// paths exactly. Ids 10d6 and 1234, interface 1, collection 2 and instance "1-2" give
// "\\?\hid#vid_10d6&pid_1234&mi_01&col02#1-2&0&0001#" and then the fixed GUID.
std::string synthesise_interface_path(uint16_t vendor_id, uint16_t product_id, int32_t interface_number,
                                      std::optional<uint8_t> collection, const std::string& instance) {
  std::string interface_part = fmt::format("vid_{:04x}&pid_{:04x}", vendor_id, product_id);
  if (interface_number >= 0 && interface_number <= 0xFF) interface_part += fmt::format("&mi_{:02x}", interface_number);
  if (collection) interface_part += fmt::format("&col{:02x}", *collection);
  // Collection numbers start at 1, and the suffix at 0.
  const unsigned suffix = collection ? static_cast<unsigned>(*collection) - 1 : 0;
  return fmt::format("\\\\?\\hid#{}#{}&0&{:04x}#{{4d1e55b2-f16f-11cf-88cb-001111000030}}", interface_part, instance,
                     suffix);
}

std::vector<HidrawCollection> list_hidraw_collections(const HidrawSysfs& where) {
  std::vector<std::pair<long, std::string>> names;
  std::error_code ec;
  // The error_code forms do not throw on file system errors: a missing class folder yields an
  // empty listing.
  for (fs::directory_iterator it(where.sysfs_root / "class" / "hidraw", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    names.emplace_back(node_number(name), name);
  }
  // Directory order is unspecified, so names are sorted by number, which puts hidraw2 before
  // hidraw10.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    if ((a.first < 0) != (b.first < 0)) return a.first >= 0;
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });

  std::vector<HidrawCollection> out;
  for (const auto& [number, name] : names) {
    (void)number;
    auto facts = read_node(where.sysfs_root / "class" / "hidraw" / name);
    if (!facts) continue;
    fs::path node = where.dev_root / name;
    if (!facts->descriptor) {
      HidrawCollection whole;
      whole.info = facts->base;
      // No collection number and no usage are known here, so the path has no "col" field.
      whole.info.path = synthesise_interface_path(whole.info.vendor_id, whole.info.product_id,
                                                  whole.info.interface_number, std::nullopt, facts->instance);
      whole.node = node;
      out.push_back(std::move(whole));
      continue;
    }
    const auto& d = *facts->descriptor;
    std::vector<uint8_t> claimed;
    // Gathered before the entries are built, because each route needs the ids of all collections,
    // later ones included.
    for (const auto& c : d.collections) claimed.insert(claimed.end(), c.input_report_ids.begin(), c.input_report_ids.end());
    const bool several = d.collections.size() > 1;
    // The bound keeps i + 1 within uint8_t: the last index, 254, becomes collection 255.
    for (size_t i = 0; i < d.collections.size() && i < 0xFF; ++i) {
      const auto& c = d.collections[i];
      HidrawCollection entry;
      entry.info = facts->base;
      entry.info.usage_page = c.usage_page;
      entry.info.usage = c.usage;
      // A lone collection gets no number, and so no "col" field in its path.
      if (several) entry.collection = static_cast<uint8_t>(i + 1);
      entry.info.path = synthesise_interface_path(entry.info.vendor_id, entry.info.product_id,
                                                  entry.info.interface_number, entry.collection, facts->instance);
      entry.node = node;
      entry.numbered_reports = d.numbered_reports;
      // Without report ids the first byte is data, so nothing can be sorted by it and every
      // collection receives every report.
      entry.route.everything = !d.numbered_reports;
      entry.route.own_ids = c.input_report_ids;
      entry.route.claimed_ids = claimed;
      entry.input_report_length = c.input_report_length;
      entry.output_report_length = c.output_report_length;
      out.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace dz::platform
