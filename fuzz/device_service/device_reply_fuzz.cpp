// Feeds arbitrary reply payloads to every decoder of device replies: the first
// byte picks the decoder, the rest is the payload as a device would send it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "device_service/device_tree.hpp"
#include "device_service/device_version.hpp"
#include "device_service/pair_info.hpp"
#include "device_service/setting_table.hpp"
#include "device_service/upgrade_state.hpp"

using namespace dz::device_service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> payload(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: (void)decode_tree_nodes(payload); break;
    case 1: (void)decode_version_reply(payload); break;
    case 2: (void)decode_pair_table(payload); break;
    case 3: (void)decode_upgrade_state(payload.empty() ? 0 : payload[0], payload); break;
    case 4: (void)TimecodeBlock::decode(payload); break;
    case 5: {
      std::optional<std::vector<int8_t>> list;
      decode_setting_value(payload, list);
      std::optional<int8_t> signed_byte;
      decode_setting_value(payload, signed_byte);
      break;
    }
  }
  return 0;
}
