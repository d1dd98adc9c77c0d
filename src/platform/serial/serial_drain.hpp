#pragma once
// Waiting for a serial line's output queue to empty, bounded the way a write
// is: a line that takes no byte for the stall time fails. tcdrain has no such
// bound and holds its caller for as long as a stuck USB bridge takes no data.
#include <chrono>
#include <cstddef>
#include <functional>

#include "common/result.hpp"

namespace dz::platform {

// A write or drain fails when the line takes no byte for this long.
inline constexpr std::chrono::milliseconds kSerialWriteStall{30};
inline constexpr const char* kSerialWriteTimedOut = "write timed out";

// How many bytes the line still holds for sending, or the system's text.
using OutputQueueReader = std::function<Result<size_t>()>;

// Polls the queue until it is empty. Fails with the reader's error, or with
// kSerialWriteTimedOut when the queue has not shrunk for `stall`.
Status drain_output_queue(const OutputQueueReader& queued, std::chrono::milliseconds stall);

}  // namespace dz::platform
