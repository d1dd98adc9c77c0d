// app_main with the desktop application in this process: the start of
// dezizovav-desktop and of the simulator program.
#include "main/app_main.hpp"
#include "main/desktop.hpp"

namespace dz {

int app_main(int argc, char** argv) { return app_main(argc, argv, headless::HeadlessTimings{}, run_desktop); }

int app_main(int argc, char** argv, const headless::HeadlessTimings& timings) {
  return app_main(argc, argv, timings, run_desktop);
}

}  // namespace dz
