// dezizovav: the headless modes in this process; the desktop application in
// the desktop program beside it, which this process becomes.
#include <malloc.h>

#include "main/app_main.hpp"
#include "main/desktop_program.hpp"

int main(int argc, char** argv) {
  // Scripts start this program for every headless run, so its start-up time
  // is theirs. Its threads are few and mostly wait on devices, so they share
  // one heap: otherwise glibc reserves and sets up a heap of its own for each
  // thread that allocates, which the scan thread and the HID worker of every
  // short run would pay for while the run waits on them.
  mallopt(M_ARENA_MAX, 1);
  return dz::app_main(argc, argv, dz::headless::HeadlessTimings{}, dz::start_desktop_program);
}
