/*
 * Exercises the atomic writers on real scratch folders, checking the returned code, the target's
 * contents and the number of folder entries after each outcome. Fake link and rename functions,
 * passed through ExclusivePublish, steer write_file_exclusive into its fallbacks whatever the file
 * system underneath supports.
 */
#include "common/atomic_file.hpp"

#include <cerrno>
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
  // An error_code converts to true when it holds an error, so EXPECT_FALSE means the write
  // succeeded.
  EXPECT_FALSE(write_file_atomic(file, "one"));
  EXPECT_FALSE(write_file_atomic(file, "two"));
  EXPECT_EQ(slurp(file), "two");
  EXPECT_EQ(write_file_atomic(file, "three", IfExists::Fail), std::errc::file_exists);
  EXPECT_EQ(slurp(file), "two");
  // The missing folder makes the temporary file's open fail, and that error comes back without the
  // folder being created.
  EXPECT_TRUE(write_file_atomic(dir / "missing" / "b.json", "x"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

namespace {

// ExclusivePublish holds plain function pointers, which cannot carry a captured value, so the
// errno is a template argument.
template <int Errno>
int refuse(const char*, const char*) {
  errno = Errno;
  return -1;
}

size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(AtomicFile, ExclusiveWriteWithoutHardLinks) {
  struct Case {
    const char* name;
    ExclusivePublish publish;
  };
  const Case cases[] = {
      {"no hard links (vfat)", {refuse<EPERM>, nullptr}},
      {"no hard links, no rename flag (FUSE)", {refuse<EPERM>, refuse<EINVAL>}},
      {"links not supported, rename flag unknown", {refuse<EOPNOTSUPP>, refuse<ENOSYS>}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch::fresh_dir("atomic_exclusive");
    const fs::path file = dir / "a.json";
    EXPECT_FALSE(write_file_exclusive(file, "one", c.publish));
    EXPECT_EQ(slurp(file), "one");
    // An existing file is never replaced, and no temporary file stays behind.
    EXPECT_EQ(write_file_exclusive(file, "two", c.publish), std::errc::file_exists);
    EXPECT_EQ(slurp(file), "one");
    EXPECT_EQ(entries(dir), 1u);
  }
}

TEST(AtomicFile, ExclusiveWriteKeepsOtherFailures) {
  // A link that fails for another reason is that failure: nothing is written
  // another way, and nothing is left.
  const fs::path dir = scratch::fresh_dir("atomic_exclusive_fail");
  // EIO does not mean that links are unsupported, so the rename is not tried. In the next call
  // EPERM does lead to the rename, whose ENOSPC then stops it before the target is created
  // directly.
  EXPECT_EQ(write_file_exclusive(dir / "a.json", "x", {refuse<EIO>, nullptr}), std::errc::io_error);
  EXPECT_EQ(write_file_exclusive(dir / "a.json", "x", {refuse<EPERM>, refuse<ENOSPC>}),
            std::errc::no_space_on_device);
  EXPECT_EQ(entries(dir), 0u);
}

}  // namespace dz
