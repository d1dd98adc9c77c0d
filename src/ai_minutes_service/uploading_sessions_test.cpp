/*
 * Exercises the id set on a local instance, so the process-wide one stays untouched, and shows
 * that PoisonLock refuses the next attempt once an exception has unwound through a holder.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "ai_minutes_service/poison_lock.hpp"
#include "ai_minutes_service/uploading_sessions.hpp"

namespace dz::ai_minutes {
namespace {

TEST(UploadingSessions, AdmitRemoveAndAsk) {
  UploadingSessions set;
  EXPECT_FALSE(set.contains("aim_1"));
  ASSERT_TRUE(set.admit("aim_1"));
  EXPECT_EQ(set.admit("aim_1").error(), "该会话已在上传中");
  EXPECT_TRUE(set.admit("aim_2")) << "two sessions may upload at once";
  EXPECT_TRUE(set.contains("aim_1"));
  set.remove("aim_1");
  EXPECT_FALSE(set.contains("aim_1"));
  EXPECT_TRUE(set.admit("aim_1")) << "admitted again once its upload ended";
}

TEST(PoisonLock, AHolderLeftByAnExceptionBreaksTheLock) {
  PoisonLock lock;
  { auto held = lock.lock(); ASSERT_TRUE(held); }
  EXPECT_TRUE(lock.lock()) << "an ordinary release leaves it whole";
  try {
    auto held = lock.lock();
    // Unwinding destroys held while the exception is in flight, which sets this release apart from
    // the ordinary one above.
    throw std::runtime_error("failed while holding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.lock());
}

}  // namespace
}  // namespace dz::ai_minutes
