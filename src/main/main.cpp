// dezizovav: the headless modes in this process; the desktop application in
// the desktop program beside it, which this process becomes.
#include "main/app_main.hpp"
#include "main/desktop_program.hpp"

int main(int argc, char** argv) {
  return dz::app_main(argc, argv, dz::headless::HeadlessTimings{}, dz::start_desktop_program);
}
