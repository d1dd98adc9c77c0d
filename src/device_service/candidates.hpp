#pragma once
// The interface paths worth trying for a device, best first, and the request
// that tries them in turn until one answers.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "hid_transport/hid_device_entry.hpp"

namespace dz::device_service {

struct CandidateItem {
  std::string path;
  bool protocol_ok = false;  // the interface answered the HELLO probe
};

// The place of the path's collection number in `order` (0 first); a number
// outside it, or none, ranks after all of them.
int collection_rank(std::string_view path, std::initializer_list<uint32_t> order);

// COL03 0, COL01 1, COL02 2, COL04 3, anything else or none 4.
int candidate_collection_rank(std::string_view path);

// HELLO-answering first, then collection rank, then short path bytes.
bool order_candidate_paths(const CandidateItem& a, const CandidateItem& b);

// The path with the two characters after its first "COL" (any case) replaced
// by the collection number as two upper-case hexadecimal digits; none when
// the path has no "COL" with two characters after it.
std::optional<std::string> collection_variant(std::string_view path, uint8_t collection);

// The candidate list from an already made sibling lookup (none when it failed).
std::vector<std::string> candidate_paths_from(
    const std::string& path, const std::optional<std::vector<hid_transport::HidDeviceEntry>>& siblings);

// Siblings of the same physical device (one scan), collection variants 03,
// 01, 02, 04 and the path itself, ordered and without repeats. Never empty.
std::vector<std::string> candidate_hid_paths(const std::string& path);

// One "{short path}: {reason}" per failed candidate, joined with "; ".
std::string join_failures(const std::vector<std::string>& failures);

// Sends the command with an empty payload to each candidate in turn and answers
// the first reply's payload, or the joined failures of all candidates.
Result<std::vector<uint8_t>> request_first_responding(const std::string& path, uint8_t command, uint8_t target,
                                                      int32_t timeout_ms);

}  // namespace dz::device_service
