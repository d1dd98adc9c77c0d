#pragma once
// The program's start: the headless command line first; when it does not take
// the run, the desktop application.

#include "headless/modes.hpp"

namespace dz {

// A headless run ends the process here, after both output streams are flushed,
// with the mode's exit code. Otherwise the desktop application's exit code is
// returned. Any failure that escapes (an exception on any thread) ends the
// process with code 101 after one line on standard error.
int app_main(int argc, char** argv);

// From here on, a failure that escapes on any thread ends the process with
// code 101 after one line on standard error. app_main installs it first.
void install_panic_handler();

// The same with the headless modes' waits given (the test build shrinks them).
int app_main(int argc, char** argv, const headless::HeadlessTimings& timings);

}  // namespace dz
