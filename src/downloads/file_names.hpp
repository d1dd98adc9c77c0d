#pragma once
// File names taken from an offer, made safe for the cache folder.
#include <string>
#include <string_view>

namespace dz::downloads {

// Every character but ASCII letters, digits, '-', '.', '_' becomes one '_'.
std::string sanitize_file_name(std::string_view name);

}  // namespace dz::downloads
