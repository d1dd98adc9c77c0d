// Recordings in a child process that dies or hits a full disk, and what the
// next run finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ai_minutes_service/session_files.hpp"
#include "ai_minutes_service/session_listing.hpp"
#include "integration/ai_minutes/child_process.hpp"
#include "support/ai_minutes/test_support.hpp"
#include "ai_minutes_service/wav_file.hpp"

namespace dz::ai_minutes {
namespace {

using namespace testing;

// A child of the recording program.
class Child : public ChildProcess {
 public:
  explicit Child(std::vector<std::string> args) : ChildProcess(DZ_RECORDING_CHILD, std::move(args)) {}
};

TEST(RecordingProcess, AKilledRecordingIsRecoveredByTheNextListing) {
  DataFolder data;
  Child child({"forever"});
  uint64_t last_elapsed = 0;
  std::string id;
  while (auto line = child.line()) {
    if (line->starts_with("STARTED ")) id = line->substr(8);
    if (!line->starts_with("ai-minutes-capture ")) continue;
    last_elapsed = Json::parse(line->substr(19))["elapsedMs"].get<uint64_t>();
    if (last_elapsed >= 2300) break;
  }
  ASSERT_FALSE(id.empty());
  ASSERT_GE(last_elapsed, 2300u);
  child.kill_hard();
  const int status = child.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(load_session(id)->status, "recording");

  auto listed = ai_minutes_list_sessions();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  const AiMinutesSession& s = (*listed)[0];
  EXPECT_EQ(s.status, "recorded");
  EXPECT_EQ(s.lastError, "录制曾被中断，已恢复可用的部分录音");
  ASSERT_TRUE(s.durationMs);
  EXPECT_GE(*s.durationMs + 1100, last_elapsed) << "at most about a second is lost";
  EXPECT_EQ(s.sizeBytes, std::filesystem::file_size(*s.audioPath));
  const auto header = read_wav_header(*s.audioPath);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->channels, 4);
  EXPECT_EQ(header->data_size, *s.sizeBytes - 68) << "the file holds whole frames only";
}

// A recording in another window (a child process here) holds its session:
// this window's listings show it as recording, leave its header and its
// room alone, and its deletion is refused; the recording then ends as
// recorded, with no note of an interruption.
TEST(RecordingProcess, ARecordingInAnotherWindowIsLeftAloneByThisOnesListingsAndDeletion) {
  DataFolder data;
  const std::filesystem::path stop = data.dir() / "stop";
  Child child({"until-file", stop.string()});
  std::string id;
  while (auto line = child.line()) {
    if (line->starts_with("STARTED ")) id = line->substr(8);
    if (line->starts_with("ai-minutes-capture ") &&
        Json::parse(line->substr(19))["elapsedMs"].get<uint64_t>() >= 1000) {
      break;
    }
  }
  ASSERT_FALSE(id.empty());
  const auto audio = session_dir(id) / "rx_capture.wav";
  const std::string zero(4, '\0');
  for (int i = 0; i < 5; ++i) {
    auto listed = ai_minutes_list_sessions();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].status, "recording");
    EXPECT_FALSE((*listed)[0].lastError);
    const std::string header = read_file(audio).substr(0, 68);
    EXPECT_EQ(header.substr(4, 4), zero) << "the header is the writer's until it ends";
    EXPECT_EQ(header.substr(64, 4), zero);
  }
  EXPECT_TRUE(std::filesystem::exists(session_dir(id) / kSessionRoomFileName)) << "the room is the recording's";
  EXPECT_EQ(ai_minutes_delete_session(id, std::nullopt, std::nullopt, {}, AiMinutesTimings{}).error(),
            "该会话正在录制，请先停止录制");
  EXPECT_TRUE(std::filesystem::exists(audio));

  write_file(stop, "");
  std::optional<std::string> stopped;
  while (auto line = child.line()) {
    if (line->starts_with("STOPPED ")) stopped = line->substr(8);
  }
  EXPECT_EQ(child.wait(), 0);
  ASSERT_TRUE(stopped);
  const Json answer = Json::parse(*stopped);
  EXPECT_EQ(answer["status"], "recorded") << *stopped;
  auto listed = ai_minutes_list_sessions();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)[0].status, "recorded");
  EXPECT_FALSE((*listed)[0].lastError) << "no note of an interruption";
  EXPECT_EQ(read_wav_header(audio)->data_size, std::filesystem::file_size(audio) - 68);
}

TEST(RecordingProcess, AFullDiskEndsTheRecordingWithTheWholeFramesOnDisk) {
  DataFolder data;
  Child child({"file-limit", "10070"});
  std::optional<std::string> ended, stopped;
  std::vector<Json> events;
  while (auto line = child.line()) {
    if (line->starts_with("ai-minutes-capture ")) events.push_back(Json::parse(line->substr(19)));
    if (line->starts_with("ENDED ")) ended = line->substr(6);
    if (line->starts_with("STOPPED ")) stopped = line->substr(8);
  }
  ASSERT_EQ(child.wait(), 0) << "the recording did not end by itself";
  // The page hears the end without pressing stop, which then finds nothing.
  ASSERT_FALSE(events.empty());
  EXPECT_FALSE(events.back()["running"].get<bool>());
  EXPECT_EQ(events.back()["error"], "录音文件写入失败：File too large (os error 27)");
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Json& e) { return !e["running"].get<bool>(); }), 1);
  EXPECT_EQ(stopped, "no AI minutes recording is running");
  ASSERT_TRUE(ended);
  auto json = Json::parse(*ended, nullptr, false);
  ASSERT_TRUE(json.is_object()) << *ended;
  EXPECT_EQ(json["status"], "recorded");
  EXPECT_EQ(json["lastError"], "录音文件写入失败：File too large (os error 27)");
  // The write that met the limit took part of a frame: the file is cut back
  // to the whole frames, and the session counts what the file holds.
  const std::string path = json["audioPath"];
  EXPECT_EQ(std::filesystem::file_size(path), 68u + (10070u - 68) / 8 * 8);
  EXPECT_EQ(json["sizeBytes"], std::filesystem::file_size(path));
  const auto header = read_wav_header(path);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->data_size, (10070u - 68) / 8 * 8) << "the header covers the whole frames on disk";
  EXPECT_EQ(header->riff_size, 60u + header->data_size);
  EXPECT_EQ(json["durationMs"], header_duration_ms(*header));

  // The next listing keeps what was stored: no interruption is made of it.
  auto listed = ai_minutes_list_sessions();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].lastError, "录音文件写入失败：File too large (os error 27)");
}

// A recording on a small tmpfs that it fills, in a child of its own: what
// the child printed, or why no tmpfs could be had.
struct FullDiskRun {
  std::optional<std::string> ended, listed, probe, audio, no_tmpfs;
  std::vector<Json> events;
  int status = 0;
};

FullDiskRun record_until_the_disk_is_full() {
  FullDiskRun run;
  Child child({"full-disk", "128"});
  while (auto line = child.line()) {
    if (line->starts_with("ai-minutes-capture ")) run.events.push_back(Json::parse(line->substr(19)));
    if (line->starts_with("PROBE ")) run.probe = line->substr(6);
    if (line->starts_with("ENDED ")) run.ended = line->substr(6);
    if (line->starts_with("AUDIO ")) run.audio = line->substr(6);
    if (line->starts_with("LISTED ")) run.listed = line->substr(7);
    if (line->starts_with("NO_TMPFS ")) run.no_tmpfs = line->substr(9);
  }
  run.status = child.wait();
  return run;
}

// A really full disk. The session file cannot be written anew at the end,
// yet the end is stored whole (in the room kept at the start), and the next
// start lists the cause of the failed write, not an interrupted recording.
TEST(RecordingProcess, AReallyFullDiskKeepsTheWriteFailureInTheSession) {
  DataFolder data;
  const FullDiskRun run = record_until_the_disk_is_full();
  if (run.no_tmpfs) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root or user namespaces): " << *run.no_tmpfs;
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
  const std::string cause = "录音文件写入失败：No space left on device (os error 28)";
  EXPECT_EQ(run.probe, "No space left on device (os error 28)") << "the disk was full when the end was stored";
  ASSERT_FALSE(run.events.empty());
  EXPECT_FALSE(run.events.back()["running"].get<bool>());
  EXPECT_EQ(run.events.back()["error"], cause);

  ASSERT_TRUE(run.ended);
  const Json stored = Json::parse(*run.ended, nullptr, false);
  ASSERT_TRUE(stored.is_object()) << *run.ended;
  EXPECT_EQ(stored["status"], "recorded");
  EXPECT_EQ(stored["lastError"], cause);
  EXPECT_GT(stored["durationMs"].get<uint64_t>(), 0u);

  ASSERT_TRUE(run.listed);
  const Json list = Json::parse(*run.listed, nullptr, false);
  ASSERT_TRUE(list.is_array()) << *run.listed;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], stored) << "the next start lists what was stored";
}

// The disk fills in the middle of a buffer, at a page boundary that is no
// frame boundary (a 68-byte header before 8-byte frames): the file is cut
// back to its last whole frame, so it ends where its data chunk ends and the
// session's size is the file's.
TEST(RecordingProcess, AReallyFullDiskLeavesOnlyWholeFramesInTheFile) {
  DataFolder data;
  const FullDiskRun run = record_until_the_disk_is_full();
  if (run.no_tmpfs) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root or user namespaces): " << *run.no_tmpfs;
  ASSERT_TRUE(run.ended && run.audio) << "status " << run.status;
  const Json stored = Json::parse(*run.ended, nullptr, false);
  const Json audio = Json::parse(*run.audio, nullptr, false);
  ASSERT_TRUE(stored.is_object() && audio.is_object()) << *run.ended << "\n" << *run.audio;
  EXPECT_EQ(audio["blockAlign"], 8);
  EXPECT_GT(audio["dataSize"].get<uint64_t>(), 0u);
  EXPECT_EQ(audio["dataSize"].get<uint64_t>() % 8, 0u);
  EXPECT_EQ(audio["size"], audio["dataOffset"].get<uint64_t>() + audio["dataSize"].get<uint64_t>())
      << "no bytes after the data chunk";
  EXPECT_EQ(stored["sizeBytes"], audio["size"]);
}

}  // namespace
}  // namespace dz::ai_minutes
