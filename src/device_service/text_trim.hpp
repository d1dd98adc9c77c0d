#pragma once
#include <string>
#include <string_view>

namespace dz::device_service {

// The text without Unicode white space (the White_Space property) at either end.
std::string trim_white_space(std::string_view text);

}  // namespace dz::device_service
