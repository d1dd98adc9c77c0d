// Reply frames from a device: the check must never read past the buffer, and
// an accepted reply must be consistent with the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t command = data[0];
  const uint8_t sequence = data[1];
  std::span<const uint8_t> buffer(data + 2, size - 2);
  auto reply = dz::protocol::validate_response_frame(buffer, command, sequence);
  if (reply) {
    if (reply->payload.size() > dz::protocol::kMaxPayload || reply->command != command ||
        reply->sequence != sequence || (reply->flags & dz::protocol::kFlagResponse) == 0 ||
        (reply->flags & dz::protocol::kFlagError) != 0) {
      std::abort();
    }
  } else {
    (void)reply.error().text();
  }
  return 0;
}
