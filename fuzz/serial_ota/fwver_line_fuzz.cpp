// Console output of any bytes: parse_fwver_line never fails, and the search
// as output arrives in pieces finds what a search of the whole output finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "common/utf8.hpp"
#include "serial_ota/fwver.hpp"
#include "serial_ota/stream_search.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const std::string text = dz::utf8::decode_lossy(bytes);
  const auto whole = dz::serial_ota::parse_fwver_line(text);
  if (whole) (void)dz::serial_ota::console_label(*whole);

  // The same output in pieces whose sizes come from the input itself.
  dz::serial_ota::FwverScanner scanner;
  dz::serial_ota::TokenScanner markers({"ui dynfps", "vsync ", "ETA6917", "lv_", "panel "});
  std::optional<dz::serial_ota::ConsoleVersion> pieced;
  std::optional<size_t> marker;
  size_t at = 0;
  while (at < size) {
    const size_t n = std::min<size_t>(size - at, 1 + data[at] % 17);
    if (!pieced) pieced = scanner.feed(bytes.subspan(at, n));
    if (!marker) {
      if (auto hit = markers.feed(bytes.subspan(at, n))) marker = hit->token;
    }
    at += n;
  }
  if (pieced != whole) std::abort();
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::optional<size_t> expected;
  for (size_t i = 0; i < dz::serial_ota::kRxConsoleMarkers.size() && !expected; ++i) {
    if (raw.find(dz::serial_ota::kRxConsoleMarkers[i]) != std::string_view::npos) expected = i;
  }
  // A marker found piece by piece is one the whole output holds, and one is
  // found whenever the whole output holds any.
  if (marker.has_value() != expected.has_value()) std::abort();
  if (marker && raw.find(dz::serial_ota::kRxConsoleMarkers[*marker]) == std::string_view::npos) std::abort();
  return 0;
}
