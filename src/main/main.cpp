#include <string_view>

#include "main/app_main.hpp"
#include "native_download/native_download.hpp"

int main(int argc, char** argv) {
  // The program runs itself as the downloader process of the online updates.
  if (argc > 1 && std::string_view(argv[1]) == dz::native_download::kDownloadChildArgument) {
    return dz::native_download::run_download_child(argc, argv);
  }
  return dz::app_main(argc, argv);
}
