#pragma once
// The desktop application: window, tray and the page's commands. Runs until
// the application exits and returns the process's exit code.

namespace dz {

int run_desktop(int argc, char** argv);

}  // namespace dz
