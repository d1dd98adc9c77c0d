#pragma once
// The program's start: the headless command line first; when it does not take
// the run, the desktop application.
//
// The desktop application (GTK, WebKitGTK, the tray) lives in its own program,
// dezizovav-desktop, beside dezizovav: dezizovav itself links none of it, so
// that a headless run never loads or relocates the web engine. On the desktop
// path dezizovav replaces itself with that program (start_desktop_program).

#include "headless/timings.hpp"

namespace dz {

// What runs the desktop application when the headless command line declines
// the run; answers the process's exit code.
using DesktopRunner = int (*)(int argc, char** argv);

// A headless run ends the process here, after both output streams are flushed,
// with the mode's exit code. Otherwise `desktop` runs and its exit code is
// returned. Any failure that escapes (an exception on any thread) ends the
// process with code 101 after one line on standard error.
int app_main(int argc, char** argv, const headless::HeadlessTimings& timings, DesktopRunner desktop);

// The same with the desktop application in this process (run_desktop); only
// programs that link the desktop host (library dz_main) have these.
int app_main(int argc, char** argv);
int app_main(int argc, char** argv, const headless::HeadlessTimings& timings);

// From here on, a failure that escapes on any thread ends the process with
// code 101 after one line on standard error. app_main installs it first.
void install_panic_handler();

}  // namespace dz
