#pragma once
// Starting other programs: the file manager on a folder, the browser on a web
// page, or a child process. Always with an argument vector, never through a
// shell, and never waited for.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace dz::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the program; the error is the system's text when it cannot start.
  virtual Status spawn(const std::vector<std::string>& argv) = 0;
  // Opens a folder in the desktop's file manager.
  virtual Status open_folder(const std::filesystem::path& folder) = 0;
  // Opens a web page in the default browser.
  virtual Status open_url(const std::string& url) = 0;
};

// The real launcher of this platform (xdg-open on Linux).
Launcher& system_launcher();

}  // namespace dz::platform
