#pragma once
// Every fixed wait and bound of the cloud requests, in one place so that tests
// can shorten them.
#include <chrono>
#include <cstddef>

namespace dz::cloud {

struct CloudTimings {
  std::chrono::milliseconds account_request{18'000};  // each account request, whole
  std::chrono::milliseconds job_create{30'000};
  std::chrono::milliseconds chunk{180'000};           // one chunk attempt
  std::chrono::milliseconds job_complete{600'000};
  std::chrono::milliseconds retry_pause{600};         // times the attempts made so far
  std::chrono::milliseconds last_save_retry{200};     // before the one retry of the result's save
};

// Chunks of the upload: every one but the last has this size.
inline constexpr uint64_t kChunkSize = 4'194'304;
inline constexpr int kChunkAttempts = 3;
// Largest answer body read; a larger one cannot be decoded.
inline constexpr size_t kAnswerCap = size_t{64} << 20;

}  // namespace dz::cloud
