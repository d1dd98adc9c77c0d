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
  // Shows a file selected in the desktop's file manager; where no file
  // manager takes the request, opens the folder that holds it instead.
  virtual Status show_file(const std::filesystem::path& file) { return open_folder(file.parent_path()); }
};

// The real launcher of this platform (xdg-open on Linux; files are shown
// through the file manager's ShowItems call on the session bus).
Launcher& system_launcher();

}  // namespace dz::platform
