// dezizovav-sim: the program's start-up with the device simulator in place of
// the HID library, its devices read from the file named by DEZIZOVAV_SIM_SCENARIO
// (no devices without it). Test-only.
#include <cstdio>
#include <cstdlib>

#include "main/app_main.hpp"
#include "sim/app/scenario.hpp"
#include "sim/serial_console.hpp"

int main(int argc, char** argv) {
  auto simulator = dz::sim::install_process_simulator();
  dz::sim::install_process_serial_ports();  // never the machine's own ports
  dz::headless::HeadlessTimings timings;
  if (const char* path = std::getenv("DEZIZOVAV_SIM_SCENARIO"); path && *path) {
    if (auto loaded = dz::sim::load_scenario_file(path, *simulator, timings); !loaded) {
      std::fprintf(stderr, "dezizovav-sim: scenario %s: %s\n", path, loaded.error().c_str());
      return 2;
    }
  }
  return dz::app_main(argc, argv, timings);
}
