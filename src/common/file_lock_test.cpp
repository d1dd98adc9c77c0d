/*
 * Checks the lock rules within one process, on a file in a fresh temporary folder: shared holders
 * coexist, an exclusive request waits out its bound and fails, and a move carries the lock along.
 */
#include "common/file_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace dz {
namespace {

namespace fs = std::filesystem;
using Mode = FileLock::Mode;

TEST(FileLock, SharedHoldersKeepOutAnExclusiveOneUntilTheyAreGone) {
  char pattern[] = "/tmp/dz_lock_XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const fs::path file = fs::path(pattern) / "x.lock";
  {
    auto first = FileLock::try_lock(file, Mode::Shared);
    auto second = FileLock::try_lock(file, Mode::Shared);
    ASSERT_TRUE(first && second) << "readers share";
    EXPECT_FALSE(FileLock::try_lock(file, Mode::Exclusive)) << "even within one process";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FileLock::lock_within(file, Mode::Exclusive, std::chrono::milliseconds(60)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60)) << "it tried for the bound";
    first.reset();
    // The second shared lock is still held, so releasing the first is not enough.
    EXPECT_FALSE(FileLock::try_lock(file, Mode::Exclusive));
  }
  // Both shared locks ended with the block above, so this succeeds.
  auto exclusive = FileLock::try_lock(file, Mode::Exclusive);
  ASSERT_TRUE(exclusive);
  EXPECT_FALSE(FileLock::try_lock(file, Mode::Shared));
  FileLock moved = std::move(*exclusive);
  // The moved-from object holds -1, so destroying it closes nothing.
  exclusive.reset();
  EXPECT_FALSE(FileLock::try_lock(file, Mode::Shared)) << "the moved lock still holds";
  EXPECT_FALSE(FileLock::try_lock(fs::path(pattern) / "missing", Mode::Shared, /*create=*/false));
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace dz
