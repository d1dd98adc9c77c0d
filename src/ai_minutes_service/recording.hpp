#pragma once
// Starting and stopping the one recording of the process, and its level
// events ("ai-minutes-capture", four times a second, the last with `running`
// false). The running recording is registered in ActiveCapture, which the
// listing and the deletion consult through is_recording_session.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai_minutes_service/ai_minutes_timings.hpp"
#include "ai_minutes_service/audio_engine.hpp"
#include "ai_minutes_service/minutes_records.hpp"
#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "platform/audio/audio_host.hpp"

namespace dz::ai_minutes {

inline constexpr std::string_view kCaptureEvent = "ai-minutes-capture";

struct StartCaptureArgs {
  std::optional<std::string> title;
  std::optional<std::string> deviceId;
  std::optional<uint16_t> desiredChannels;
  std::optional<std::string> scene;
  std::optional<std::string> mode;
};

Result<AiMinutesSession> ai_minutes_start_capture(std::shared_ptr<platform::AudioHost> host, EventSink* events,
                                                  const StartCaptureArgs& args, const AiMinutesTimings& timings);

Result<AiMinutesSession> ai_minutes_stop_capture(const std::string& session_id, const AiMinutesTimings& timings);

// True while the registered recording is that session's.
bool is_recording_session(std::string_view session_id);

// True while a recording is registered, whichever session it is.
bool recording_running();

// The payload of one level event. `error` says why a recording ended by
// itself ("录音文件写入失败：{}", or a failed finalization); null otherwise.
Json level_event(const std::string& session_id, uint64_t samples, uint32_t sample_rate, uint16_t channels,
                 uint32_t level, uint32_t peak, bool running, const std::optional<std::string>& error = {});

// The level thread's body: an event, then one every period, until the event
// that says the recording has ended; `before_last_event` runs just before
// that one and gives its `error`.
void capture_progress_thread(EventSink* events, std::string session_id, std::shared_ptr<CaptureStats> stats,
                             uint32_t sample_rate, uint16_t channels, std::chrono::milliseconds period,
                             std::function<std::optional<std::string>()> before_last_event = {});

// The end of a recording whose session could not be stored (a full disk):
// kept for the process's life so that the listing settles the session with it
// (`note`, the cause of the failed write, as its lastError) rather than as a
// recording the program's end cut off, and forgotten once it is saved.
struct UnsavedRecordingEnd {
  std::optional<std::string> note;
};
std::optional<UnsavedRecordingEnd> unsaved_recording_end(std::string_view session_id);
void forget_unsaved_recording_end(std::string_view session_id);

}  // namespace dz::ai_minutes
