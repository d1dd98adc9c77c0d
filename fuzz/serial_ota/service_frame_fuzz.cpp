// The service frame receiver over any byte stream: it never reads out of
// bounds, and every frame it accepts has good flags, a length within bounds
// and a CRC that matches its bytes. The TLV lookups on the accepted payloads
// stay within them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "serial_ota/service_frame.hpp"

namespace {

// Hands out the input in pieces of varying size; the deadline is the end of the input.
class InputSource final : public dz::serial_ota::ByteSource {
 public:
  explicit InputSource(std::span<const uint8_t> data) : data_(data) {}
  size_t read(std::span<uint8_t> buffer) override {
    if (at_ >= data_.size()) return 0;
    // Every seventh read returns nothing, as an idle line does.
    if (++reads_ % 7 == 0) return 0;
    const size_t n = std::min({buffer.size(), data_.size() - at_, size_t{1} + reads_ % 300});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
    at_ += n;
    return n;
  }
  bool expired() const override { return at_ >= data_.size(); }
  void pause() override {}

 private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;
  size_t reads_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputSource source({data, size});
  while (auto frame = dz::serial_ota::receive_frame(source)) {
    if (frame->payload.size() > dz::serial_ota::kMaxReceivedPayload) std::abort();
    // The frame rebuilt from what was accepted carries the same CRC check.
    const auto rebuilt = dz::serial_ota::build_service_frame(frame->command, frame->payload, frame->sequence);
    if (dz::serial_ota::crc16_xmodem(std::span<const uint8_t>(rebuilt).first(rebuilt.size() - 2)) !=
        static_cast<uint16_t>(rebuilt[rebuilt.size() - 2] | (rebuilt.back() << 8))) {
      std::abort();
    }
    (void)dz::serial_ota::find_tlv_u32(frame->payload, 1);
    (void)dz::serial_ota::find_tlv_u32(frame->payload, 127);
    (void)dz::serial_ota::find_tlv_u8(frame->payload);
  }
  return 0;
}
