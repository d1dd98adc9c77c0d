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
}

}  // namespace
}  // namespace dz
