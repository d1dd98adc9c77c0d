#pragma once
// The cause every cloud reader gives when a service answered but its body was
// cut short, stalled or is not the JSON it should be.
#include <string_view>

namespace dz::cloud {

inline constexpr std::string_view kDecodeFailure = "error decoding response body";

}  // namespace dz::cloud
