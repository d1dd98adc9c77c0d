#pragma once
// How far a decoder has written an entry's buffer, so that checks running on
// other threads (the CRC-32, a caller's digest) can follow behind it over
// bytes that are final. Only the decoding thread publishes.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace dz::zip {

class DecodeProgress {
 public:
  // Bytes [0, produced) are written and will not change.
  void publish(size_t produced) {
    state_.store(produced, std::memory_order_release);
    state_.notify_all();
  }
  // No more bytes will come; `produced` is the final count.
  void finish(size_t produced) {
    state_.store(produced | kFinished, std::memory_order_release);
    state_.notify_all();
  }
  struct Seen {
    size_t produced;
    bool finished;
  };
  // Waits until more than `seen` bytes are published or the decoder finished.
  Seen wait_beyond(size_t seen) const {
    for (;;) {
      const uint64_t s = state_.load(std::memory_order_acquire);
      const auto produced = static_cast<size_t>(s & ~kFinished);
      if (produced > seen || (s & kFinished)) return {produced, (s & kFinished) != 0};
      state_.wait(s, std::memory_order_acquire);
    }
  }

 private:
  static constexpr uint64_t kFinished = uint64_t{1} << 63;
  std::atomic<uint64_t> state_{0};
};

}  // namespace dz::zip
