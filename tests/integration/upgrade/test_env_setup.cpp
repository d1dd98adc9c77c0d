// The per-user data folder of these tests is private to the run; it is set
// before any thread starts.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const bool kDataDirSet = [] {
  const auto dir = std::filesystem::temp_directory_path() / ("dz_upgrade_it_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("LOCALAPPDATA", dir.c_str(), 1);
  static const std::filesystem::path kDir = dir;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(kDir, ec);
  });
  return true;
}();

}  // namespace
