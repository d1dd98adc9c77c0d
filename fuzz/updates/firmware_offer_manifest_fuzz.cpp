// The online firmware manifest reader, the offer writer and the ordering.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "firmware_update_service/firmware_update_service.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto offers = dz::firmware_update::read_firmware_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!offers) return 0;
  dz::config::SiteSettings sites = dz::config::product_site_settings();
  dz::firmware_update::firmware_offer_order(*offers, sites);
  for (const auto& offer : *offers) {
    // What is written must read back the same.
    auto again = dz::firmware_update::read_firmware_package_entry(dz::firmware_update::to_json(offer));
    if (!again || !(*again == offer)) __builtin_trap();
    (void)dz::firmware_update::firmware_cache_file_name(offer);
  }
  return 0;
}
