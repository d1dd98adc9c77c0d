#include "common/atomic_file.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "support/scratch/scratch_dir.hpp"

namespace fs = std::filesystem;

namespace dz {

static std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AtomicFile, ReplacesOrRefusesAndLeavesNoTemporaryFile) {
  const fs::path dir = scratch::fresh_dir("atomic_file");
  const fs::path file = dir / "a.json";
  EXPECT_FALSE(write_file_atomic(file, "one"));
  EXPECT_FALSE(write_file_atomic(file, "two"));
  EXPECT_EQ(slurp(file), "two");
  EXPECT_EQ(write_file_atomic(file, "three", IfExists::Fail), std::errc::file_exists);
  EXPECT_EQ(slurp(file), "two");
  EXPECT_TRUE(write_file_atomic(dir / "missing" / "b.json", "x"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace dz
