/*
 * Walks a descriptor once, item by item, and builds the list of top-level collections with their
 * IDs and lengths. Global items set values that stay in force until changed, local items wait for
 * the next main item, and a main item uses both to open a collection or to add bits to a report.
 * Bits are summed per report during the walk and become lengths only at the end, since several
 * items may extend one report. The first fault ends the walk, so a caller gets a whole result or
 * an error.
 */
#include "platform/hid/hid_report_descriptor.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include <fmt/format.h>

namespace dz::platform {
namespace {

enum class ReportKind { Input = 0, Output = 1, Feature = 2 };

// The global items that Push and Pop save and restore.
struct GlobalState {
  uint32_t usage_page = 0;
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  // 0 means no Report ID item has applied yet; global_item refuses 0 as a real ID.
  uint8_t report_id = 0;
};

struct LocalState {
  std::optional<uint32_t> first_usage;
  bool first_usage_extended = false;  // a four-byte usage carries its own page
};

// Main item tags (type 0).
constexpr uint8_t kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC;
// Global item tags (type 1).
constexpr uint8_t kUsagePage = 0x0, kReportSize = 0x7, kReportId = 0x8, kReportCount = 0x9, kPush = 0xA,
                  kPop = 0xB;
// Local item tag (type 2).
constexpr uint8_t kUsage = 0x0;
constexpr uint8_t kLongItemPrefix = 0xFE;

std::string error_at(size_t offset, std::string_view what) {
  return fmt::format("report descriptor: {} at byte {}", what, offset);
}

void add_unique(std::vector<uint8_t>& ids, uint8_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// Serves one run: the counters start at zero and run() moves the result out. It only views the
// bytes, so they must outlive it.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  Result<HidReportDescriptor> run() {
    size_t pos = 0;
    while (pos < bytes_.size()) {
      const size_t at = pos;
      const uint8_t prefix = bytes_[pos];
      if (prefix == kLongItemPrefix) {
        // Long item: prefix, data size, tag, data. No long item tag is
        // defined, so its data is skipped.
        if (bytes_.size() - pos < 3) return Err(error_at(at, "truncated long item"));
        size_t data_size = bytes_[pos + 1];
        // The header check above keeps this subtraction from wrapping below zero.
        if (bytes_.size() - pos - 3 < data_size) return Err(error_at(at, "truncated long item"));
        pos += 3 + data_size;
        continue;
      }
      // The low two bits give the data size, with 3 standing for four bytes. For example 0x75 0x08
      // has size 1, type 1 and tag 7, which sets the report size to 8.
      size_t size = prefix & 0x3;
      if (size == 3) size = 4;
      if (bytes_.size() - pos - 1 < size) return Err(error_at(at, "truncated item"));
      uint32_t value = 0;
      // Data is little-endian: 0x06 0x00 0xFF yields 0xFF00.
      for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(bytes_[pos + 1 + i]) << (8 * i);
      pos += 1 + size;
      const uint8_t type = (prefix >> 2) & 0x3;
      const uint8_t tag = prefix >> 4;
      Status step;
      switch (type) {
        case 0: step = main_item(at, tag, value); break;
        case 1: step = global_item(at, tag, value, size); break;
        case 2: local_item(tag, value, size); break;
        default: break;  // reserved item type: skipped
      }
      if (!step) return std::unexpected(step.error());
    }
    if (depth_ != 0) return Err(fmt::format("report descriptor: {} collection(s) not closed at the end", depth_));
    finish_lengths();
    return std::move(result_);
  }

 private:
  Status main_item(size_t at, uint8_t tag, uint32_t value) {
    switch (tag) {
      case kCollection: {
        // Tested before the increment, so 32 open levels pass and the 33rd is refused.
        if (depth_ >= kMaxCollectionDepth) {
          return Err(error_at(at, fmt::format("collections nested deeper than {}", kMaxCollectionDepth)));
        }
        // Only an outermost collection gets an entry; nested ones just raise the depth, and their
        // reports go to the entry added last.
        if (depth_ == 0) {
          HidTopCollection c;
          uint32_t usage = local_.first_usage.value_or(0);
          c.usage = static_cast<uint16_t>(usage & 0xFFFF);
          // An extended usage 0xFF820007 splits into page 0xFF82 and usage 7. A short one takes
          // the page in force now, at the Collection item, not the one in force when the usage was
          // read.
          c.usage_page = static_cast<uint16_t>(local_.first_usage_extended ? usage >> 16 : global_.usage_page);
          result_.collections.push_back(std::move(c));
        }
        ++depth_;
        break;
      }
      case kEndCollection:
        if (depth_ == 0) return Err(error_at(at, "End Collection without Collection"));
        --depth_;
        break;
      case kInput:
      case kOutput:
      case kFeature: {
        ReportKind kind = tag == kInput ? ReportKind::Input : tag == kOutput ? ReportKind::Output : ReportKind::Feature;
        if (auto added = add_report_bits(at, kind); !added) return added;
        break;
      }
      default: break;  // reserved main item: skipped
    }
    (void)value;
    local_ = {};  // every main item ends the local state
    return {};
  }

  Status add_report_bits(size_t at, ReportKind kind) {
    constexpr uint64_t kMaxBits = kMaxReportBytes * 8;
    uint64_t size = global_.report_size, count = global_.report_count;
    // Checked factor by factor first so that the product cannot overflow.
    if (size != 0 && count != 0 && (size > kMaxBits || count > kMaxBits || size * count > kMaxBits)) {
      return Err(error_at(at, fmt::format("report {} longer than {} bytes", global_.report_id, kMaxReportBytes)));
    }
    // This total spans the whole descriptor, so a report split over several items or collections
    // is still held to the limit.
    uint64_t& total = totals_[{static_cast<int>(kind), global_.report_id}];
    total += size * count;
    if (total > kMaxBits) {
      return Err(error_at(at, fmt::format("report {} longer than {} bytes", global_.report_id, kMaxReportBytes)));
    }
    // The depth must be tested too: after a collection closes, the list is not empty, yet a report
    // there belongs to none.
    if (result_.collections.empty() || depth_ == 0) return {};  // a report outside every collection
    const int owner = static_cast<int>(result_.collections.size()) - 1;
    owned_[{owner, static_cast<int>(kind), global_.report_id}] += size * count;
    auto& c = result_.collections.back();
    // The ID is noted even if the item adds zero bits; such a report gives no length.
    if (global_.report_id != 0) {
      add_unique(c.report_ids, global_.report_id);
      if (kind == ReportKind::Input) add_unique(c.input_report_ids, global_.report_id);
    }
    return {};
  }

  Status global_item(size_t at, uint8_t tag, uint32_t value, size_t size) {
    switch (tag) {
      case kUsagePage: global_.usage_page = value; break;
      case kReportSize: global_.report_size = value; break;
      case kReportCount: global_.report_count = value; break;
      case kReportId:
        // Values above 0xFF are refused before the cast, which would otherwise turn 0x101 into ID
        // 1.
        if (size == 0 || value == 0 || value > 0xFF) return Err(error_at(at, fmt::format("invalid Report ID {}", value)));
        global_.report_id = static_cast<uint8_t>(value);
        result_.numbered_reports = true;
        break;
      case kPush:
        if (stack_.size() >= static_cast<size_t>(kMaxPushDepth)) {
          return Err(error_at(at, fmt::format("more than {} nested Push items", kMaxPushDepth)));
        }
        stack_.push_back(global_);
        break;
      case kPop:
        if (stack_.empty()) return Err(error_at(at, "Pop without Push"));
        // The report ID is restored along with page, size and count, so later items extend the
        // report that was current at the Push.
        global_ = stack_.back();
        stack_.pop_back();
        break;
      default: break;  // logical and physical ranges, units: not needed here
    }
    return {};
  }

  void local_item(uint8_t tag, uint32_t value, size_t size) {
    // Later usages before the same main item are ignored, so a collection is named by its first.
    if (tag == kUsage && !local_.first_usage) {
      local_.first_usage = value;
      local_.first_usage_extended = size == 4;
    }
  }

  // A collection's length of a kind: its longest report of that kind in
  // whole bytes, plus the report-ID byte.
  void finish_lengths() {
    for (const auto& [key, bits] : owned_) {
      auto [owner, kind, id] = key;
      (void)id;
      // Without this, an empty report would get length 1 from the ID byte instead of 0.
      if (bits == 0) continue;
      // Nine bits round up to 2 bytes and give 3; 512 bits give 65.
      size_t bytes = static_cast<size_t>((bits + 7) / 8) + 1;
      auto& c = result_.collections[static_cast<size_t>(owner)];
      size_t& length = kind == static_cast<int>(ReportKind::Input)    ? c.input_report_length
                       : kind == static_cast<int>(ReportKind::Output) ? c.output_report_length
                                                                       : c.feature_report_length;
      length = std::max(length, bytes);
    }
  }

  std::span<const uint8_t> bytes_;
  HidReportDescriptor result_;
  GlobalState global_;
  LocalState local_;
  std::vector<GlobalState> stack_;
  int depth_ = 0;
  // Used only for the size limit; lengths come from owned_.
  std::map<std::pair<int, uint8_t>, uint64_t> totals_;             // (kind, id) -> bits
  std::map<std::tuple<int, int, uint8_t>, uint64_t> owned_;        // (collection, kind, id) -> bits
};

}  // namespace

Result<HidReportDescriptor> parse_report_descriptor(std::span<const uint8_t> bytes) {
  return Reader(bytes).run();
}

}  // namespace dz::platform
