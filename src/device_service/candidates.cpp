/*
 * Builds the ordered list of interface paths to try for one device and sends a command down that
 * list until one replies. The list merges the scanned siblings, guessed paths with another
 * collection number, and the path itself; sorting comes before the removal of repeats, so each
 * path keeps its best place. A failed or empty scan still leaves the guesses and the path, so a
 * request has something to try.
 */
#include "device_service/candidates.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "hid_transport/hid_exchange.hpp"
#include "hid_transport/hid_paths.hpp"
#include "hid_transport/hid_scan.hpp"

namespace dz::device_service {
namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::optional<size_t> find_col(std::string_view path) {
  // Adding to i rather than subtracting from the size keeps texts shorter than three characters
  // from wrapping round.
  for (size_t i = 0; i + 3 <= path.size(); ++i) {
    if (ascii_upper(path[i]) == 'C' && ascii_upper(path[i + 1]) == 'O' && ascii_upper(path[i + 2]) == 'L') return i;
  }
  return std::nullopt;
}

}  // namespace

int collection_rank(std::string_view path, std::initializer_list<uint32_t> order) {
  const auto number = hid_transport::hid_collection_index(path);
  // A missing or unlisted number gives the end position, so the rank equals the length of the
  // order: 4 for {3, 1, 2, 4}.
  const auto at = number ? std::find(order.begin(), order.end(), *number) : order.end();
  return static_cast<int>(at - order.begin());
}

int candidate_collection_rank(std::string_view path) { return collection_rank(path, {3, 1, 2, 4}); }

bool order_candidate_paths(const CandidateItem& a, const CandidateItem& b) {
  if (a.protocol_ok != b.protocol_ok) return a.protocol_ok;
  const int rank_a = candidate_collection_rank(a.path);
  const int rank_b = candidate_collection_rank(b.path);
  if (rank_a != rank_b) return rank_a < rank_b;
  return hid_transport::short_hid_path(a.path) < hid_transport::short_hid_path(b.path);
}

std::optional<std::string> collection_variant(std::string_view path, uint8_t collection) {
  const auto col = find_col(path);
  // Both characters to be replaced must exist: in "abcCOL1" the match is at 3 and 3 + 5 exceeds
  // the length 7, so there is no variant.
  if (!col || *col + 5 > path.size()) return std::nullopt;
  std::string variant(path);
  variant.replace(*col + 3, 2, fmt::format("{:02X}", collection));
  return variant;
}

std::vector<std::string> candidate_paths_from(
    const std::string& path, const std::optional<std::vector<hid_transport::HidDeviceEntry>>& siblings) {
  std::vector<CandidateItem> items;
  if (siblings) {
    for (const auto& entry : *siblings) items.push_back({entry.path, entry.protocol_ok});
  }
  // Guessed paths have not been probed, so they count as not answering and sort behind every
  // sibling that did.
  for (uint8_t collection : {3, 1, 2, 4}) {
    if (auto variant = collection_variant(path, collection)) items.push_back({std::move(*variant), false});
  }
  items.push_back({path, false});
  // Siblings were added first, and the stable sort keeps them ahead of variants that compare
  // equal.
  std::stable_sort(items.begin(), items.end(), order_candidate_paths);

  std::vector<std::string> out;
  for (auto& item : items) {
    // Only the first of equal paths is kept; after the sort that is the one with the best claim,
    // such as an answering sibling over its unprobed twin.
    if (std::find(out.begin(), out.end(), item.path) == out.end()) out.push_back(std::move(item.path));
  }
  return out;
}

std::vector<std::string> candidate_hid_paths(const std::string& path) {
  std::optional<std::vector<hid_transport::HidDeviceEntry>> siblings;
  if (auto found = hid_transport::hid_sibling_interfaces(path); found && !found->empty()) {
    siblings = std::move(*found);
  }
  return candidate_paths_from(path, siblings);
}

std::string join_failures(const std::vector<std::string>& failures) { return fmt::format("{}", fmt::join(failures, "; ")); }

Result<std::vector<uint8_t>> request_first_responding(const std::string& path, uint8_t command, uint8_t target,
                                                      int32_t timeout_ms) {
  std::vector<std::string> failures;
  for (const auto& candidate : candidate_hid_paths(path)) {
    auto reply = hid_transport::hid_request(candidate, command, target, {}, timeout_ms);
    if (reply) return std::move(reply->payload);
    // A failure is only noted, since a later candidate may still reply; the notes are used when
    // none does.
    failures.push_back(fmt::format("{}: {}", hid_transport::short_hid_path(candidate), reply.error().text()));
  }
  return Err(join_failures(failures));
}

}  // namespace dz::device_service
