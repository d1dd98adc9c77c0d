/*
 * Creates one scratch root per process on the first call to root(), builds the other folders'
 * paths from it, and removes the whole tree during static destruction.
 */
#include "support/scratch/scratch_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace dz::scratch {
namespace {

struct Root {
  std::filesystem::path path;
  Root() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp then overwrites the X's in place, so the pattern
    // must be writable.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/dz-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path = pattern;
  }
  ~Root() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::filesystem::path& root() {
  static const Root r;
  return r.path;
}

std::filesystem::path fresh_dir(std::string_view name) {
  auto dir = root() / std::string(name);
  // Deletes what an earlier call with this name left, so callers sharing a name lose each other's
  // files.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path new_dir(std::string_view tag) {
  std::string pattern = (root() / (std::string(tag) + "_XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  return pattern;
}

}  // namespace dz::scratch
