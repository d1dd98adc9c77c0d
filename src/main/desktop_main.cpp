// dezizovav-desktop: the desktop application (window, web view, tray), started
// by dezizovav on its desktop path. It is also the downloader process of the
// online updates, which it starts by running itself again.
#include <string_view>

#include "downloads/download_child.hpp"
#include "main/app_main.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == dz::downloads::kDownloadChildArgument) {
    return dz::downloads::run_download_child(argc, argv);
  }
  return dz::app_main(argc, argv);
}
