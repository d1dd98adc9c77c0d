// The legacy OTA input report parser: device frames told apart from events,
// each field read only from bytes that were read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "upgrade_service/legacy_ota_reports.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = dz::upgrade::parse_legacy_input(std::span<const uint8_t>(data, size));
  if (input.kind == dz::upgrade::LegacyInput::Kind::Event) {
    const auto& e = input.event;
    (void)dz::upgrade::some_text(e.packet_len);
    (void)dz::upgrade::some_text(e.rx_bytes);
    (void)dz::upgrade::some_text(e.success_map);
  }
  return 0;
}
