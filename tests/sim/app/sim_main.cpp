// dezizovav-sim: the program's start-up with the device simulator in place of
// the HID library, its devices read from the file named by DEZIZOVAV_SIM_SCENARIO
// (no devices without it). With DEZIZOVAV_SIM_TRACE set, one line per HID
// enumeration, and one each time a host takes or leaves a serial console, is
// appended to the file it names. With DEZIZOVAV_SIM_INVOKE set, the page call
// in the file it names is made once the file appears (sim/app/sim_invoke.hpp).
// Test-only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "downloads/download_child.hpp"
#include "main/app_main.hpp"
#include "platform/credentials/credential_store.hpp"
#include "sim/app/scenario.hpp"
#include "sim/app/sim_invoke.hpp"
#include "sim/serial_console.hpp"
#include "support/site_settings/test_site_settings.hpp"

int main(int argc, char** argv) {
  // Like the product's desktop program, it is its own download helper.
  if (argc > 1 && std::string_view(argv[1]) == dz::downloads::kDownloadChildArgument) {
    return dz::downloads::run_download_child(argc, argv);
  }
  // Like the test host: site origins, CA file and loopback http from
  // DEZIZOVAV_TEST_SETTINGS, and with DEZIZOVAV_SIM_TOKEN a sign-in token put
  // in the credential store first, so a window test starts signed in.
  if (auto settings = dz::config::load_test_settings_from_environment(); !settings) {
    std::fprintf(stderr, "dezizovav-sim: test settings: %s\n", settings.error().c_str());
    return 2;
  }
  if (const char* token = std::getenv("DEZIZOVAV_SIM_TOKEN"); token && *token) {
    if (auto stored = dz::platform::credential_write("dezizovav.authToken", token); !stored) {
      std::fprintf(stderr, "dezizovav-sim: token: %s\n", stored.error().c_str());
      return 2;
    }
  }
  auto simulator = dz::sim::install_process_simulator();
  dz::sim::install_process_serial_ports();  // never the machine's own ports
  dz::headless::HeadlessTimings timings;
  if (const char* trace = std::getenv("DEZIZOVAV_SIM_TRACE"); trace && *trace) {
    simulator->set_enumerate_observer([file = std::string(trace)] {
      static std::mutex mutex;
      std::lock_guard lock(mutex);
      if (FILE* out = std::fopen(file.c_str(), "a")) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        std::fprintf(out, "enumerate %lld\n", static_cast<long long>(ms));
        std::fclose(out);
      }
    });
  }
  if (const char* path = std::getenv("DEZIZOVAV_SIM_SCENARIO"); path && *path) {
    if (auto loaded = dz::sim::load_scenario_file(path, *simulator, timings); !loaded) {
      std::fprintf(stderr, "dezizovav-sim: scenario %s: %s\n", path, loaded.error().c_str());
      return 2;
    }
  }
  if (const char* invoke = std::getenv("DEZIZOVAV_SIM_INVOKE"); invoke && *invoke) {
    dz::sim::start_invoke_from_file(invoke);
  }
  return dz::app_main(argc, argv, timings);
}
