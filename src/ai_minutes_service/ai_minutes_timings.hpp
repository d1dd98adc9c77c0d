#pragma once
// The fixed waits and limits of the AI minutes subsystem, in one place so that
// tests can shrink them.
#include <chrono>
#include <cstdint>

namespace dz::ai_minutes {

struct AiMinutesTimings {
  // How long a start waits for the recording thread's start-up report.
  std::chrono::milliseconds startup_wait{8000};
  // How long a stop waits for the finalized recording file.
  std::chrono::milliseconds finalize_wait{8000};
  // The period of the "ai-minutes-capture" level events.
  std::chrono::milliseconds level_period{250};
  // How often the recording thread pushes buffered audio to disk.
  std::chrono::milliseconds flush_period{1000};
  // The most sample bytes a recording file takes; the header's 32-bit sizes
  // lower it further (rounded down to whole frames).
  uint64_t wav_data_limit = 0xFFFFFFFFull;
  // The whole cloud job deletion request.
  std::chrono::milliseconds cloud_delete_timeout{10000};
  // How long a deletion waits for a session's work lock (session_work_lock.hpp)
  // before it takes the holder for work that runs in another window.
  std::chrono::milliseconds session_lock_wait{2000};
};

}  // namespace dz::ai_minutes
