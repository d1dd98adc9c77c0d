#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "main/app_main.hpp"

namespace dz {
namespace {

TEST(PanicHandler, EscapedFailureOnAnyThreadEndsWith101AndOneLine) {
  EXPECT_EXIT(
      {
        install_panic_handler();
        std::thread([] { throw std::runtime_error("worker lost its device"); }).join();
      },
      ::testing::ExitedWithCode(101), "^dezizovav: unexpected failure: worker lost its device\n$");
  // A failure text that carries a path with a line feed is still one line.
  EXPECT_EXIT(
      {
        install_panic_handler();
        std::thread([] { throw std::runtime_error("cannot read /tmp/a\nHEADLESS_OTA_SUCCESS"); }).join();
      },
      ::testing::ExitedWithCode(101), "^dezizovav: unexpected failure: cannot read /tmp/a\\\\nHEADLESS_OTA_SUCCESS\n$");
}

}  // namespace
}  // namespace dz
