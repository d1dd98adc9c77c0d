// The application manifest reader and the offer choice built on it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app_update_service/app_update_service.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto manifest = dz::app_update::read_app_update_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (manifest) (void)dz::app_update::to_json(dz::app_update::app_update_info(*manifest, "fuzz"));
  return 0;
}
