#pragma once
// A firmware write that an interrupt does not cut: from the write's start to
// the device's verdict a first SIGINT or SIGTERM only tells the person that
// the write goes on to its verdict and how long it may take; a second one
// ends the mode at once with exit code 1 and a failure line that names the
// device left mid-upgrade and how to recover it. Before and after, signals
// end the process as usual.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "platform/process/interrupt_hold.hpp"

namespace dz::headless {

struct UncutWriteTexts {
  std::string device;    // who is written: "RX", "TX1, TX2", "the device on /dev/ttyUSB0"
  std::string recovery;  // how to recover it after a second signal
};

// The hold's two lines for a write that may take up to `longest`.
std::string first_interrupt_notice(const UncutWriteTexts& texts, std::chrono::milliseconds longest);
std::string second_interrupt_failure(const UncutWriteTexts& texts);

template <class T>
struct UncutOutcome {
  Result<T> result;
  bool interrupted = false;  // a first signal came during the write
};

// Runs `write` under the hold.
template <class Write>
auto run_uncut(const UncutWriteTexts& texts, std::chrono::milliseconds longest, Write&& write)
    -> UncutOutcome<typename decltype(write())::value_type> {
  platform::InterruptHold hold(first_interrupt_notice(texts, longest), second_interrupt_failure(texts), 1);
  auto result = std::forward<Write>(write)();
  return {std::move(result), hold.interrupted()};
}

}  // namespace dz::headless
