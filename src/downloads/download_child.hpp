#pragma once
// The downloader process's own side: the argument that makes this program the
// downloader, and its body.
#include <string_view>

namespace dz::downloads {

inline constexpr std::string_view kDownloadChildArgument = "--dz-native-download";

// The downloader process's body: argv is [program, kDownloadChildArgument,
// url, output, partial, answer ms, idle ms, CA file, "1"/"0" loopback http,
// declared size, bound ("-1" for none), the parent's process id]. A body that
// passes the declared size ends it with the output line "OVERSIZE received
// declared"; one that passes the bound, or whose announced length does, with
// "BEYOND_BOUND bound". It holds an exclusive lock on the partial file while
// it writes; when another download holds it, it writes the line "HELD". It
// ends when the parent does. Returns the exit code.
int run_download_child(int argc, char** argv);

}  // namespace dz::downloads
