#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <thread>

#include "ai_minutes_service/recording.hpp"
#include "ai_minutes_service/session_listing.hpp"
#include "ai_minutes_service/session_steps.hpp"
#include "support/ai_minutes/test_support.hpp"

namespace dz::ai_minutes {
namespace {

using namespace testing;

TEST(Recording, ElapsedTime) {
  EXPECT_EQ(level_event("s", 192000, 48000, 4, 0, 0, true)["elapsedMs"], 1000);
  EXPECT_EQ(level_event("s", 191999, 48000, 4, 0, 0, true)["elapsedMs"], 999);
  EXPECT_EQ(level_event("s", 0, 48000, 4, 1000, 250, false).dump(),
            R"({"sessionId":"s","elapsedMs":0,"level":1.0,"peak":0.25,"running":false,"error":null})");
  EXPECT_EQ(level_event("s", 0, 48000, 4, 0, 0, false, "录音文件写入失败：x")["error"], "录音文件写入失败：x");
}

TEST(Recording, RecordsFromTheReceiverInputAndStops) {
  DataFolder data;
  auto host = std::make_shared<fakes::ScriptedAudioHost>(two_inputs());
  RecordingSink sink;
  AiMinutesTimings timings;
  timings.level_period = std::chrono::milliseconds(20);

  auto started = ai_minutes_start_capture(host, &sink, StartCaptureArgs{}, timings);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->status, "recording");
  EXPECT_EQ(started->channels, 4);
  EXPECT_EQ(started->sampleRate, 48000u);
  EXPECT_TRUE(started->title.starts_with("AI minutes "));
  EXPECT_EQ(started->source, "rxRealtime");
  EXPECT_EQ(started->scene, "auto");
  EXPECT_EQ(started->mode, "chunked");
  ASSERT_TRUE(started->audioPath);
  EXPECT_TRUE(started->audioPath->ends_with("/rx_capture.wav"));
  EXPECT_EQ(host->last_built()->key, 1u) << "the receiver input is chosen";
  EXPECT_EQ(*load_session(started->id), *started);

  EXPECT_EQ(ai_minutes_start_capture(host, &sink, StartCaptureArgs{}, timings).error(), "已有一个录制正在进行，请先停止");
  EXPECT_TRUE(is_recording_session(started->id));
  EXPECT_FALSE(is_recording_session(started->id + "0"));
  EXPECT_EQ(ai_minutes_stop_capture("aim_other", timings).error(), "recording session does not match");

  auto listed = ai_minutes_list_sessions();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].status, "recording") << "the running recording is left alone";

  ASSERT_TRUE(host->wait_until_delivered(48000 / 4, std::chrono::seconds(20)));
  ASSERT_TRUE(sink.wait_for_count(3));
  auto stopped = ai_minutes_stop_capture(started->id, timings);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->status, "recorded");
  EXPECT_FALSE(stopped->lastError);
  EXPECT_EQ(stopped->sizeBytes, std::filesystem::file_size(*stopped->audioPath));
  EXPECT_EQ(stopped->durationMs, wav_duration_ms(*stopped->audioPath));
  EXPECT_GE(*stopped->durationMs, 250u);
  EXPECT_EQ((*stopped->sizeBytes - 68) % 8, 0u);
  EXPECT_FALSE(is_recording_session(started->id));
  EXPECT_EQ(ai_minutes_stop_capture(started->id, timings).error(), "no AI minutes recording is running");

  ASSERT_TRUE(sink.wait_for_end());
  const auto events = sink.events();
  uint64_t last = 0;
  size_t ended = 0;
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "ai-minutes-capture");
    EXPECT_EQ(payload["sessionId"], started->id);
    EXPECT_GE(payload["elapsedMs"].get<uint64_t>(), last);
    last = payload["elapsedMs"].get<uint64_t>();
    if (!payload["running"].get<bool>()) ++ended;
    EXPECT_LE(payload["level"].get<double>(), 1.0);
  }
  EXPECT_EQ(ended, 1u);
  EXPECT_FALSE(events.back().second["running"].get<bool>());
  EXPECT_GT(events[events.size() - 2].second["level"].get<double>(), 0.3) << "a 0.5 tone has an RMS near 0.35";
}

TEST(Recording, StartArgumentsAndFailures) {
  DataFolder data;
  AiMinutesTimings timings;
  auto none = std::make_shared<fakes::ScriptedAudioHost>(fakes::ScriptedAudioSetup{});
  auto failed = ai_minutes_start_capture(none, nullptr, StartCaptureArgs{"  会议  ", {}, {}, {}, {}}, timings);
  EXPECT_EQ(failed.error(), "no system audio input device found");
  auto listed = ai_minutes_list_sessions();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].status, "draft");
  EXPECT_EQ((*listed)[0].title, "会议");

  auto host = std::make_shared<fakes::ScriptedAudioHost>(two_inputs());
  auto started = ai_minutes_start_capture(host, nullptr, StartCaptureArgs{"t", "0", 2, "memo", "m"}, timings);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(host->last_built()->key, 0u);
  EXPECT_EQ(started->channels, 2);
  EXPECT_EQ(started->scene, "memo");
  EXPECT_EQ(started->mode, "m");
  auto stopped = ai_minutes_stop_capture(started->id, timings);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(std::filesystem::file_size(*stopped->audioPath) % 4, 0u);
  EXPECT_EQ(read_file(*stopped->audioPath).substr(36, 4), "data") << "a stereo file has the 44-byte header";
}

TEST(Recording, TheSizeLimitEndsAppendingWithANote) {
  DataFolder data;
  fakes::ScriptedAudioSetup setup = two_inputs(/*real_time=*/false);
  setup.frame_limit = 4800;
  auto host = std::make_shared<fakes::ScriptedAudioHost>(setup);
  AiMinutesTimings timings;
  timings.wav_data_limit = 1000 * 8 + 3;
  auto started = ai_minutes_start_capture(host, nullptr, StartCaptureArgs{}, timings);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(host->wait_until_delivered(4800, std::chrono::seconds(20)));
  auto stopped = ai_minutes_stop_capture(started->id, timings);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->status, "recorded");
  EXPECT_EQ(stopped->lastError, "recording reached the WAV size limit; later audio was not saved");
  EXPECT_EQ(stopped->sizeBytes, 68u + 8000);
  EXPECT_EQ(stopped->durationMs, 20u);
}


constexpr std::string_view kTooLarge = "录音文件写入失败：File too large (os error 27)";

// While it lives, writes to regular files past `bytes` fail with "File too
// large" (SIGXFSZ ignored), so a recording ends by itself; set() moves the limit.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    set(bytes);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  void set(rlim_t bytes) {
    const rlimit limit{bytes, old_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
};

// A four-channel recording in real time, its events, and the step hook
// cleared again at the end.
struct SelfEndingRecording {
  DataFolder data;
  std::shared_ptr<fakes::ScriptedAudioHost> host = std::make_shared<fakes::ScriptedAudioHost>(two_inputs());
  RecordingSink sink;
  AiMinutesTimings timings;
  std::string id;

  SelfEndingRecording() {
    timings.level_period = std::chrono::milliseconds(10);
    timings.flush_period = std::chrono::milliseconds(10);
  }
  ~SelfEndingRecording() {
    set_session_step_hook({});
    // A test that failed early leaves no recording behind that outlives it.
    if (!id.empty() && is_recording_session(id)) (void)ai_minutes_stop_capture(id, timings);
    if (!id.empty()) sink.wait_for_end();
  }
  void start() {
    auto started = ai_minutes_start_capture(host, &sink, StartCaptureArgs{}, timings);
    ASSERT_TRUE(started) << started.error();
    id = started->id;
  }
  // The last event, after exactly one that says the recording ended.
  Json last_event() {
    EXPECT_TRUE(sink.wait_for_end());
    const auto events = sink.events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::pair<std::string, Json>& e) { return !e.second["running"].get<bool>(); }),
              1);
    return events.back().second;
  }
  // What the stop would have stored: "recorded" with the file's size and
  // duration and the cause of the failed write.
  void expect_settled(const AiMinutesSession& session) {
    EXPECT_EQ(session.status, "recorded");
    EXPECT_EQ(session.lastError, kTooLarge);
    ASSERT_TRUE(session.audioPath);
    EXPECT_EQ(session.sizeBytes, std::filesystem::file_size(*session.audioPath));
    EXPECT_EQ(session.durationMs, wav_duration_ms(*session.audioPath));
  }
};

// Signals once `ready` holds, waiting with a generous bound.
struct Signal {
  std::mutex mutex;
  std::condition_variable changed;
  void notify(const std::function<void()>& change) {
    std::lock_guard lock(mutex);
    change();
    changed.notify_all();
  }
  bool wait(const std::function<bool()>& ready) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), ready);
  }
};

// The listing meets the recording that ends by itself in the moment it has
// left ActiveCapture but has not stored its end: the recording still holds
// its session's work lock, so the listing lists it as read ("recording"),
// without waiting and never as an interrupted recording; the next listing
// lists what the end stored.
TEST(Recording, AListingDuringTheSelfEndListsItAsRecording) {
  SelfEndingRecording rec;
  Signal signal;
  bool armed = false, listing_waited = false, listing_done = false;
  std::optional<bool> registered_in_hold;
  Result<std::vector<AiMinutesSession>> listed = Err(std::string("not listed"));
  std::thread listing;
  std::thread::id lister;
  set_session_step_hook([&](SessionStep step) {
    if (step == SessionStep::WriteLockWait) {
      signal.notify([&] { listing_waited = listing_waited || (armed && std::this_thread::get_id() == lister); });
    }
    if (step != SessionStep::SelfEndHeld) return;
    registered_in_hold = is_recording_session(rec.id);
    signal.notify([&] { armed = true; });
    listing = std::thread([&] {
      signal.notify([&] { lister = std::this_thread::get_id(); });
      auto got = ai_minutes_list_sessions();
      signal.notify([&] {
        listed = std::move(got);
        listing_done = true;
      });
    });
    signal.wait([&] { return listing_waited || listing_done; });
  });
  FileSizeLimit limit(64 * 1024);
  rec.start();
  const Json last = rec.last_event();
  ASSERT_TRUE(listing.joinable()) << "the recording did not end by itself";
  listing.join();

  EXPECT_EQ(registered_in_hold, false);
  EXPECT_FALSE(listing_waited) << "the listing waited for the settle";
  EXPECT_EQ(last["error"], kTooLarge);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].status, "recording");
  EXPECT_FALSE((*listed)[0].lastError);
  auto after = ai_minutes_list_sessions();
  ASSERT_TRUE(after) << after.error();
  ASSERT_EQ(after->size(), 1u);
  rec.expect_settled((*after)[0]);
  auto stored = load_session(rec.id);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, (*after)[0]);
  EXPECT_FALSE(std::filesystem::exists(session_dir(rec.id) / kSessionRoomFileName)) << "the room took the record";
}

// The other order: another writer (an upload's save, a listing's recovery)
// holds the session write lock when the recording ends; the recording waits
// for it still registered, so a listing then leaves it "recording" untouched,
// and the end is stored once the lock is free.
TEST(Recording, ASelfEndThatWaitsForTheLockStaysRegistered) {
  SelfEndingRecording rec;
  Signal signal;
  bool settle_waited = false, listing_done = false;
  std::thread::id lister;
  std::unique_lock held(session_write_lock());
  set_session_step_hook([&](SessionStep step) {
    if (step != SessionStep::WriteLockWait) return;
    signal.notify([&] { settle_waited = settle_waited || std::this_thread::get_id() != lister; });
  });
  FileSizeLimit limit(64 * 1024);
  rec.start();
  ASSERT_TRUE(signal.wait([&] { return settle_waited; })) << "the recording did not end by itself";

  Result<std::vector<AiMinutesSession>> listed = Err(std::string("not listed"));
  std::thread listing([&] {
    signal.notify([&] { lister = std::this_thread::get_id(); });
    auto got = ai_minutes_list_sessions();
    signal.notify([&] {
      listed = std::move(got);
      listing_done = true;
    });
  });
  const bool done = signal.wait([&] { return listing_done; });
  held.unlock();
  listing.join();
  ASSERT_TRUE(done) << "the listing waited for the lock";
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].status, "recording");
  EXPECT_EQ((*listed)[0].lastError, std::nullopt);

  EXPECT_EQ(rec.last_event()["error"], kTooLarge);
  auto after = ai_minutes_list_sessions();
  ASSERT_TRUE(after) << after.error();
  ASSERT_EQ(after->size(), 1u);
  rec.expect_settled((*after)[0]);
  EXPECT_EQ(*load_session(rec.id), (*after)[0]);
}

// A disk that takes not even the session file: the end is kept for the
// process's life, the listing shows it (and cannot store it either), and the
// first listing that can store it does; the cause is never replaced by the
// note of an interrupted recording.
TEST(Recording, AnEndThatCannotBeStoredIsSettledByALaterListing) {
  SelfEndingRecording rec;
  FileSizeLimit limit(RLIM_INFINITY);
  rec.start();
  ASSERT_TRUE(rec.host->wait_until_delivered(4800, std::chrono::seconds(20)));
  limit.set(256);  // below the session file's size
  EXPECT_EQ(rec.last_event()["error"], kTooLarge);
  EXPECT_EQ(load_session(rec.id)->status, "recording");
  EXPECT_TRUE(unsaved_recording_end(rec.id));

  auto full = ai_minutes_list_sessions();
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->size(), 1u);
  rec.expect_settled((*full)[0]);
  EXPECT_EQ(load_session(rec.id)->status, "recording") << "the disk still takes nothing";

  limit.set(RLIM_INFINITY);
  auto freed = ai_minutes_list_sessions();
  ASSERT_TRUE(freed) << freed.error();
  ASSERT_EQ(freed->size(), 1u);
  rec.expect_settled((*freed)[0]);
  EXPECT_EQ(*load_session(rec.id), (*freed)[0]);
  EXPECT_FALSE(unsaved_recording_end(rec.id));
  EXPECT_EQ(*ai_minutes_list_sessions(), *freed) << "a later listing leaves it alone";
}

// A disk that takes neither more audio nor the header's sizes: the
// recording ends by itself, its finalization fails too, and the last event
// names the failed write before the failed finalization. The session stays
// "recording" while nothing can be written; the first listing that can store
// it keeps that cause with the recovered audio.
TEST(Recording, AFinalizationThatFailsAfterTheWriteKeepsTheWritesCause) {
  SelfEndingRecording rec;
  FileSizeLimit limit(RLIM_INFINITY);
  rec.start();
  ASSERT_TRUE(rec.host->wait_until_delivered(4800, std::chrono::seconds(20)));
  limit.set(16);  // below the data size field of the 68-byte header
  const std::string cause = std::string(kTooLarge) + "；finalize recording file failed: File too large (os error 27)";
  EXPECT_EQ(rec.last_event()["error"], cause);
  EXPECT_EQ(load_session(rec.id)->status, "recording");

  limit.set(RLIM_INFINITY);
  auto listed = ai_minutes_list_sessions();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].status, "recorded");
  EXPECT_EQ((*listed)[0].lastError, cause);
  EXPECT_EQ(*load_session(rec.id), (*listed)[0]);
}

}  // namespace
}  // namespace dz::ai_minutes
