#include "ai_minutes_service/recording.hpp"

#include <sys/stat.h>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "ai_minutes_service/poison_lock.hpp"
#include "ai_minutes_service/session_steps.hpp"
#include "ai_minutes_service/session_store.hpp"
#include "ai_minutes_service/session_work_lock.hpp"
#include "ai_minutes_service/wav_file.hpp"

namespace dz::ai_minutes {
namespace {

struct ActiveCapture {
  OneShotSender<StopSignal> stop_sender;
  OneShotReceiver<FinalizeResult> finalize_receiver;
  std::string session_id;
  // The session's work lock (session_work_lock.hpp), held from the start
  // until the end is stored, so that a listing in another window leaves the
  // live recording, its header and its room alone.
  FileLock working;
};

struct CaptureState {
  PoisonLock lock;
  std::optional<ActiveCapture> active;  // only under `lock`
};

CaptureState& capture_state() {
  static CaptureState* state = new CaptureState();  // process-wide, never released
  return *state;
}

constexpr uint16_t kDefaultChannels = 4;

std::optional<uint64_t> file_size(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

struct UnsavedEnds {
  std::mutex mutex;
  std::map<std::string, UnsavedRecordingEnd, std::less<>> ends;  // only under `mutex`
};

UnsavedEnds& unsaved_ends() {
  static UnsavedEnds* ends = new UnsavedEnds();  // process-wide, never released
  return *ends;
}

void remember_unsaved_end(const std::string& session_id, std::optional<std::string> note) {
  auto& unsaved = unsaved_ends();
  std::lock_guard lock(unsaved.mutex);
  unsaved.ends.insert_or_assign(session_id, UnsavedRecordingEnd{std::move(note)});
}

// What a stop does once the file is finalized: the session becomes
// "recorded" with the file's size and duration, and the reason later audio
// was not saved, when there is one, as its error. It is stored in the room the
// start kept for it, so that a disk the recording filled still takes it; when
// even that fails, the end is remembered for the listing.
Result<AiMinutesSession> finish_recorded_session(const std::string& session_id, const std::optional<std::string>& note) {
  auto loaded = load_session(session_id);
  if (!loaded) return Err(std::move(loaded.error()));
  AiMinutesSession session = std::move(*loaded);
  session.status = "recorded";
  if (session.audioPath) {
    session.sizeBytes = file_size(*session.audioPath);
    session.durationMs = wav_duration_ms(*session.audioPath);
  }
  if (note) session.lastError = *note;
  session.updatedAt = now_millis_string();
  if (auto saved = save_final_session(session); !saved) {
    remember_unsaved_end(session_id, note);
    return Err(std::move(saved.error()));
  }
  return session;
}

// A recording that ended by itself (its file could not be written) while
// still registered is settled as a stop would settle it, before the page
// hears that it ended; the answer is what that last event says of the end.
// When a stop took it first, this does nothing. The session write lock is
// taken before the recording leaves ActiveCapture and held until its end is
// stored, so a listing meanwhile either still finds it registered or waits
// and reads the stored end; the finalize result is already there when the
// level thread gets here, so the hold is short.
std::optional<std::string> settle_ended_recording(const std::string& session_id, const AiMinutesTimings& timings) {
  auto& state = capture_state();
  std::lock_guard write(session_write_lock());
  std::optional<ActiveCapture> capture;
  {
    auto guard = state.lock.lock();
    if (!guard || !state.active || state.active->session_id != session_id) return std::nullopt;
    capture = std::move(state.active);
    state.active.reset();
  }
  reach_session_step(SessionStep::SelfEndHeld);
  auto finalized = capture->finalize_receiver.recv_for(timings.finalize_wait);
  // A file that was not finalized leaves the session "recording": the
  // listing mends the header and stores this cause with the recovered audio.
  std::optional<std::string> failure;
  if (!finalized.ok()) failure = "waiting for recording finalize timed out";
  else if (!*finalized.value) failure = finalized.value->error();
  if (failure) {
    remember_unsaved_end(session_id, failure);
    return failure;
  }
  const std::optional<std::string> note = **finalized.value;
  (void)finish_recorded_session(session_id, note);  // an end it cannot store is remembered
  return note;
}

}  // namespace

Json level_event(const std::string& session_id, uint64_t samples, uint32_t sample_rate, uint16_t channels,
                 uint32_t level, uint32_t peak, bool running, const std::optional<std::string>& error) {
  Json out = Json::object();
  out["sessionId"] = session_id;
  out["elapsedMs"] = samples * 1000 / sample_rate / channels;
  out["level"] = f32_json(static_cast<float>(level) / 1000.0f);
  out["peak"] = f32_json(static_cast<float>(peak) / 1000.0f);
  out["running"] = running;
  out["error"] = error ? Json(*error) : Json(nullptr);
  return out;
}

void capture_progress_thread(EventSink* events, std::string session_id, std::shared_ptr<CaptureStats> stats,
                             uint32_t sample_rate, uint16_t channels, std::chrono::milliseconds period,
                             std::function<std::optional<std::string>()> before_last_event) {
  for (;;) {
    const bool running = stats->running.load();
    const uint64_t samples = stats->samples.load();
    std::optional<std::string> error;
    if (!running && before_last_event) error = before_last_event();
    emit_event(events, kCaptureEvent,
               level_event(session_id, samples, sample_rate, channels, stats->level.load(), stats->peak.load(),
                           running, error));
    if (!running) return;
    std::this_thread::sleep_for(period);
  }
}

Result<AiMinutesSession> ai_minutes_start_capture(std::shared_ptr<platform::AudioHost> host, EventSink* events,
                                                  const StartCaptureArgs& args, const AiMinutesTimings& timings) {
  auto& state = capture_state();
  // Held through the whole start, the start-up wait included, so a second
  // start, a stop, a listing or a deletion waits for it.
  auto guard = state.lock.lock();
  if (!guard) return Err("capture state lock poisoned");
  if (state.active) return Err("已有一个录制正在进行，请先停止");

  const std::string title = args.title ? *args.title : "AI minutes " + now_millis_string();
  auto created = create_held_session(title, "rxRealtime", args.scene.value_or("auto"), args.mode.value_or("chunked"));
  if (!created) return Err(std::move(created.error()));
  AiMinutesSession session = std::move(created->first);
  FileLock working = std::move(created->second);

  const std::filesystem::path file_path = session_dir(session.id) / "rx_capture.wav";
  const uint16_t desired = args.desiredChannels.value_or(kDefaultChannels);
  auto [startup_sender, startup_receiver] = make_oneshot<Result<RecordingStartup>>();
  try {
    std::thread(recording_thread, std::move(host), args.deviceId, desired, file_path, std::move(startup_sender),
                timings)
        .detach();
  } catch (const std::system_error& error) {
    return Err(std::string("start recording thread failed: ") + error.what());
  }

  auto report = startup_receiver.recv_for(timings.startup_wait);
  if (!report.ok()) return Err("starting recording thread timed out");
  if (!*report.value) return Err(std::move(report.value->error()));
  RecordingStartup startup = std::move(**report.value);

  session.status = "recording";
  session.audioPath = file_path.string();
  session.sampleRate = startup.sample_rate;
  session.channels = startup.channels;
  session.lastError.reset();
  session.updatedAt = now_millis_string();
  reserve_session_room(session.id);
  // A failed save drops the start-up report: its stop sender goes away, which
  // stops the stream and finalizes the file.
  if (auto saved = save_session(session); !saved) {
    release_session_room(session.id);
    return Err(std::move(saved.error()));
  }

  try {
    std::thread(capture_progress_thread, events, session.id, startup.stats, std::max<uint32_t>(startup.sample_rate, 1),
                std::max<uint16_t>(startup.channels, 1), timings.level_period,
                [id = session.id, timings] { return settle_ended_recording(id, timings); })
        .detach();
  } catch (const std::system_error& error) {
    return Err(std::string("start recording thread failed: ") + error.what());
  }
  state.active.emplace(ActiveCapture{std::move(startup.stop_sender), std::move(startup.finalize_receiver), session.id,
                                     std::move(working)});
  return session;
}

Result<AiMinutesSession> ai_minutes_stop_capture(const std::string& session_id, const AiMinutesTimings& timings) {
  auto& state = capture_state();
  std::optional<ActiveCapture> capture;
  {
    auto guard = state.lock.lock();
    if (!guard) return Err("capture state lock poisoned");
    if (!state.active) return Err("no AI minutes recording is running");
    if (state.active->session_id != session_id) return Err("recording session does not match");
    capture = std::move(state.active);
    state.active.reset();
  }
  capture->stop_sender.send(StopSignal{});
  auto finalized = capture->finalize_receiver.recv_for(timings.finalize_wait);
  if (!finalized.ok()) return Err("waiting for recording finalize timed out");
  if (!*finalized.value) return Err(std::move(finalized.value->error()));
  // Audio that could not be saved (a full disk, the size limit) is said so.
  return finish_recorded_session(session_id, **finalized.value);
}

bool is_recording_session(std::string_view session_id) {
  auto& state = capture_state();
  auto guard = state.lock.lock();
  if (!guard) return false;
  return state.active && state.active->session_id == session_id;
}

bool recording_running() {
  auto& state = capture_state();
  auto guard = state.lock.lock();
  return guard && state.active.has_value();
}

std::optional<UnsavedRecordingEnd> unsaved_recording_end(std::string_view session_id) {
  auto& unsaved = unsaved_ends();
  std::lock_guard lock(unsaved.mutex);
  auto it = unsaved.ends.find(session_id);
  if (it == unsaved.ends.end()) return std::nullopt;
  return it->second;
}

void forget_unsaved_recording_end(std::string_view session_id) {
  auto& unsaved = unsaved_ends();
  std::lock_guard lock(unsaved.mutex);
  if (auto it = unsaved.ends.find(session_id); it != unsaved.ends.end()) unsaved.ends.erase(it);
}

}  // namespace dz::ai_minutes
