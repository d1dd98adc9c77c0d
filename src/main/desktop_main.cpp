// dezizovav-desktop: the desktop application (window, web view, tray), started
// by dezizovav on its desktop path.
#include "main/app_main.hpp"

int main(int argc, char** argv) { return dz::app_main(argc, argv); }
