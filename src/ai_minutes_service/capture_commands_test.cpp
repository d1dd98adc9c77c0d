/*
 * Drives the start, stop and list commands against a scripted audio host and checks the stored
 * session, the level events and the file on disk together. Each test that starts a recording also
 * stops it, which matters because a second start is refused while one is running. Sizes are
 * checked through the header length, 68 bytes for 4 channels and 44 for stereo.
 */
#include <gtest/gtest.h>

#include "ai_minutes_service/capture_commands.hpp"
#include "ai_minutes_service/session_listing.hpp"
#include "support/ai_minutes/test_support.hpp"

namespace dz::ai_minutes {
namespace {

using namespace testing;

TEST(CaptureCommands, ElapsedTime) {
  // The sample count covers all channels: 192000 / 4 / 48000 is one second. One sample fewer must
  // round down to 999 ms.
  EXPECT_EQ(level_event("s", 192000, 48000, 4, 0, 0, true)["elapsedMs"], 1000);
  EXPECT_EQ(level_event("s", 191999, 48000, 4, 0, 0, true)["elapsedMs"], 999);
  // Level and peak come in as thousandths and go out as fractions, so 250 becomes 0.25.
  EXPECT_EQ(level_event("s", 0, 48000, 4, 1000, 250, false).dump(),
            R"({"sessionId":"s","elapsedMs":0,"level":1.0,"peak":0.25,"running":false})");
}

TEST(CaptureCommands, RecordsFromTheReceiverInputAndStops) {
  DataFolder data;
  auto host = std::make_shared<fakes::ScriptedAudioHost>(two_inputs());
  RecordingSink sink;
  AiMinutesTimings timings;
  // A short period lets the three events awaited below arrive quickly.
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
  // One extra character must not match, so the id is compared as a whole and not as a prefix.
  EXPECT_FALSE(is_recording_session(started->id + "0"));
  EXPECT_EQ(ai_minutes_stop_capture("aim_other", timings).error(), "recording session does not match");

  auto listed = ai_minutes_list_sessions();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].status, "recording") << "the running recording is left alone";

  // 12000 frames at 48000 are 250 ms, the lower bound for the duration checked after the stop.
  ASSERT_TRUE(host->wait_until_delivered(48000 / 4, std::chrono::seconds(20)));
  ASSERT_TRUE(sink.wait_for_count(3));
  auto stopped = ai_minutes_stop_capture(started->id, timings);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->status, "recorded");
  EXPECT_FALSE(stopped->lastError);
  EXPECT_EQ(stopped->sizeBytes, std::filesystem::file_size(*stopped->audioPath));
  EXPECT_EQ(stopped->durationMs, wav_duration_ms(*stopped->audioPath));
  EXPECT_GE(*stopped->durationMs, 250u);
  // A frame is 4 channels of 2 bytes, so the data after the 68-byte header must be a multiple of
  // 8: no frame is cut in half.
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
  // Exactly one event reports the end, and it must be the last, so a listener can rely on it to
  // finish.
  EXPECT_EQ(ended, 1u);
  EXPECT_FALSE(events.back().second["running"].get<bool>());
  // The final event is the end notice, so the one before it carries the last level sent while
  // recording.
  EXPECT_GT(events[events.size() - 2].second["level"].get<double>(), 0.3) << "a 0.5 tone has an RMS near 0.35";
}

TEST(CaptureCommands, StartArgumentsAndFailures) {
  DataFolder data;
  AiMinutesTimings timings;
  auto none = std::make_shared<fakes::ScriptedAudioHost>(fakes::ScriptedAudioSetup{});
  // The start fails after the session was stored, so a draft with the trimmed title stays in the
  // list.
  auto failed = ai_minutes_start_capture(none, nullptr, StartCaptureArgs{"  会议  ", {}, {}, {}, {}}, timings);
  EXPECT_EQ(failed.error(), "no system audio input device found");
  auto listed = ai_minutes_list_sessions();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].status, "draft");
  EXPECT_EQ((*listed)[0].title, "会议");

  auto host = std::make_shared<fakes::ScriptedAudioHost>(two_inputs());
  // The explicit index "0" must win over the receiver's name at index 1, and 2 channels replace
  // the 4 used without arguments.
  auto started = ai_minutes_start_capture(host, nullptr, StartCaptureArgs{"t", "0", 2, "memo", "m"}, timings);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(host->last_built()->key, 0u);
  EXPECT_EQ(started->channels, 2);
  EXPECT_EQ(started->scene, "memo");
  EXPECT_EQ(started->mode, "m");
  auto stopped = ai_minutes_stop_capture(started->id, timings);
  ASSERT_TRUE(stopped) << stopped.error();
  // Both the 44-byte header and each stereo frame of 4 bytes divide by 4, so the whole file size
  // does too.
  EXPECT_EQ(std::filesystem::file_size(*stopped->audioPath) % 4, 0u);
  EXPECT_EQ(read_file(*stopped->audioPath).substr(36, 4), "data") << "a stereo file has the 44-byte header";
}

TEST(CaptureCommands, TheSizeLimitEndsAppendingWithANote) {
  DataFolder data;
  fakes::ScriptedAudioSetup setup = two_inputs(/*real_time=*/false);
  setup.frame_limit = 4800;
  auto host = std::make_shared<fakes::ScriptedAudioHost>(setup);
  AiMinutesTimings timings;
  // The limit of 8003 bytes is rounded down to 8000, which is 1000 whole frames out of the 4800
  // delivered. At 48000 that is 20.8 ms, reported as 20.
  timings.wav_data_limit = 1000 * 8 + 3;
  auto started = ai_minutes_start_capture(host, nullptr, StartCaptureArgs{}, timings);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(host->wait_until_delivered(4800, std::chrono::seconds(20)));
  auto stopped = ai_minutes_stop_capture(started->id, timings);
  ASSERT_TRUE(stopped) << stopped.error();
  // Reaching the limit is not a failure: the session is recorded as usual and lastError carries
  // only the note.
  EXPECT_EQ(stopped->status, "recorded");
  EXPECT_EQ(stopped->lastError, "recording reached the WAV size limit; later audio was not saved");
  EXPECT_EQ(stopped->sizeBytes, 68u + 8000);
  EXPECT_EQ(stopped->durationMs, 20u);
}

}  // namespace
}  // namespace dz::ai_minutes
