// The strict reader of a package's "manifest.json".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "upgrade_service/firmware_files/firmware_package.hpp"
#include "upgrade_service/firmware_files/firmware_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The view carries its length and the input has no terminating NUL; only a manifest that was
  // accepted goes on to the display text.
  auto m = dz::upgrade::parse_firmware_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (m) (void)dz::upgrade::firmware_version_display(m->version, m->version_code);
  return 0;
}
