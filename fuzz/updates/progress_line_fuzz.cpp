// The downloader's progress line and the percent made from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "downloads/child_output.hpp"
#include "downloads/downloader.hpp"
#include "downloads/file_names.hpp"

// Feeds one raw input to the progress parser and the file-name sanitizer. A parsed report whose
// second value is present but zero, or whose percent exceeds 95, traps, which the fuzzer records
// as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto report = dz::downloads::parse_progress_line(std::string_view(reinterpret_cast<const char*>(data), size));
  if (report) {
    if (report->second && *report->second == 0) __builtin_trap();
    if (dz::downloads::download_percent(report->first, report->second) > 95) __builtin_trap();
  }
  (void)dz::downloads::sanitize_file_name(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
