#pragma once
// Text functions on HID interface paths (Windows form:
// \\?\hid#vid_10d6&pid_1234&mi_00&col03#7&2b3c4d5e&0&0002#{guid}).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dz::hid_transport {

// The collection number after the first "COL" (any case): two hexadecimal
// digits, or "+" and one digit; none otherwise.
std::optional<uint32_t> hid_collection_index(std::string_view path);

// The collection index for orderings: none counts as the largest u32.
uint32_t collection_sort_key(std::string_view path);

// Equal for all collections of one physical device: segment 1 without its
// last "&COLxx", "#", segment 2 without a trailing "&xxxx". A path of fewer
// than three segments is its own physical id.
std::string physical_id_from_path(std::string_view path);

// Segment 1 (between the first two '#'); the whole path when it has no '#'.
std::string short_hid_path(std::string_view path);

}  // namespace dz::hid_transport
