#include "platform/credentials/credential_store.hpp"

#include <gtest/gtest.h>

#include "support/app_log/test_env.hpp"

// GIO keeps a few strings of its one-time backend registration for the life
// of the process; they are not leaks of this code. The slow unwinder sees
// through GLib's frames, so the suppressions that every sanitizer build
// carries (scripts/sanitizers/lsan.supp names libgio) can match them.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace dz::platform {
namespace {

// libsecret's file backend: a real encrypted store on disk, no session bus.
class CredentialStore : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto dir = app_log::fresh_dir("credential_store");
    ::setenv("SECRET_BACKEND", "file", 1);
    ::setenv("SECRET_FILE_TEST_PATH", (dir / "keyring").c_str(), 1);
    ::setenv("SECRET_FILE_TEST_PASSWORD", "test-only", 1);
  }
};

TEST_F(CredentialStore, WriteReadReplaceRemove) {
  const char* name = "dezizovav.authToken";
  ASSERT_TRUE(credential_remove(name));
  auto none = credential_read(name);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(credential_write(name, "tok-1 ü"));
  ASSERT_TRUE(credential_write("other.item", "unrelated"));
  ASSERT_TRUE(credential_write(name, "tok-2 ü"));
  auto read = credential_read(name);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->value_or(""), "tok-2 ü");

  ASSERT_TRUE(credential_remove(name));
  ASSERT_TRUE(credential_remove(name));  // removing a missing item succeeds
  EXPECT_FALSE(credential_read(name)->has_value());
  EXPECT_EQ(credential_read("other.item")->value_or(""), "unrelated");
}

}  // namespace
}  // namespace dz::platform
