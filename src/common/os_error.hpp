#pragma once
#include <string>
#include <system_error>

namespace dz {

// The operating system's text for an error number, with the number behind it:
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The same for a std::error_code from <filesystem> or <system_error>.
std::string os_error_text(const std::error_code& code);

}  // namespace dz
