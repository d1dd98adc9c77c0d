// Times one native download or one file digest, for compare.sh:
//   online_updates_bench download URL OUTPUT CA_FILE   -> seconds and the progress reports
//   online_updates_bench sha256 FILE                   -> seconds
// Like the product, the program is its own download helper, and counts the
// progress reports that would each become a page event.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "downloads/download_child.hpp"
#include "downloads/downloader.hpp"
#include "downloads/file_digest.hpp"
#include "platform/process/child_process.hpp"

int main(int argc, char** argv) {
  namespace nd = dz::downloads;
  if (argc > 1 && std::string_view(argv[1]) == nd::kDownloadChildArgument) return nd::run_download_child(argc, argv);
  const auto started = std::chrono::steady_clock::now();
  uint64_t reports = 0;
  if (argc == 5 && std::string_view(argv[1]) == "download") {
    nd::DownloaderSetup setup;
    setup.program = dz::platform::current_executable().value_or(argv[0]);
    setup.ca_file = argv[4];
    auto done = nd::run_native_download(
        argv[2], argv[3], [&](uint64_t, std::optional<uint64_t>) { ++reports; }, nullptr, setup);
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      return 1;
    }
  } else if (argc == 3 && std::string_view(argv[1]) == "sha256") {
    auto digest = nd::sha256_file(argv[2]);
    if (!digest) {
      std::fprintf(stderr, "%s\n", digest.error().c_str());
      return 1;
    }
  } else {
    std::fprintf(stderr, "usage: online_updates_bench download URL OUTPUT CA_FILE | sha256 FILE\n");
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (reports) std::printf("%.6f %llu\n", seconds, static_cast<unsigned long long>(reports));
  else std::printf("%.6f\n", seconds);
  return 0;
}
