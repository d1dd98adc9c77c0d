// The per-user data folder of these tests is private to the run; it is set
// before any thread starts.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "support/scratch/scratch_dir.hpp"

namespace {

const bool kDataDirSet = [] {
  ::setenv("LOCALAPPDATA", dz::scratch::fresh_dir("local").c_str(), 1);
  return true;
}();

}  // namespace
