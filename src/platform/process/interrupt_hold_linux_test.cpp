// A hold keeps the first SIGINT or SIGTERM from ending the process, the
// second ends it with the hold's code, and without a hold they end it as usual.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "platform/process/interrupt_hold.hpp"

namespace dz::platform {
namespace {

TEST(InterruptHold, FirstSignalIsNotedAndTheWorkGoesOn) {
  EXPECT_EXIT(
      {
        bool noted = false;
        {
          InterruptHold hold("first: the write goes on", "second: stopped", 7);
          if (hold.interrupted()) std::_Exit(3);
          std::raise(SIGINT);
          noted = hold.interrupted();
        }
        std::_Exit(noted ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "^first: the write goes on\n$");
}

TEST(InterruptHold, SecondSignalEndsTheProcessWithItsCode) {
  EXPECT_EXIT(
      {
        InterruptHold hold("first", "second: TX1 is left mid-upgrade", 7);
        std::raise(SIGTERM);
        std::raise(SIGINT);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(7), "^first\nsecond: TX1 is left mid-upgrade\n$");
}

TEST(InterruptHold, AfterTheHoldSignalsEndTheProcessAsBefore) {
  EXPECT_EXIT(
      {
        { InterruptHold hold("first", "second", 7); }
        std::raise(SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  // A new hold starts with no signal counted.
  EXPECT_EXIT(
      {
        {
          InterruptHold hold("a", "b", 7);
          std::raise(SIGINT);
        }
        InterruptHold again("c", "d", 8);
        std::_Exit(again.interrupted() ? 5 : 0);
      },
      ::testing::ExitedWithCode(0), "^a\n$");
}

}  // namespace
}  // namespace dz::platform
