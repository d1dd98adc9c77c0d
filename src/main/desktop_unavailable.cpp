// Stands in for the desktop application in builds without it.
#include <cstdio>

#include "main/desktop.hpp"

namespace dz {

int run_desktop(int, char**) {
  std::fputs("dezizovav: the desktop application is not part of this build; use a --headless- mode\n", stderr);
  return 1;
}

}  // namespace dz
