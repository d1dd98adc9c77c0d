// TLV payloads from a device: parsing never fails or reads out of bounds, and
// the JSON form always has its four keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/tlv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> payload(data, size);
  auto info = dz::protocol::parse_tlv_info(payload);
  auto json = dz::protocol::to_json(info);
  if (json.size() != 4 || !json["rawTlvs"].is_object()) std::abort();
  size_t bytes = 0;
  for (const auto& item : dz::protocol::parse_tlv_items(payload)) bytes += 3 + item.value.size();
  if (bytes > size) std::abort();
  return 0;
}
