#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ai_minutes_service/import_guard.hpp"
#include "ai_minutes_service/session_listing.hpp"
#include "ai_minutes_service/session_steps.hpp"
#include "ai_minutes_service/session_work_lock.hpp"
#include "support/ai_minutes/test_support.hpp"
#include "ai_minutes_service/session_files.hpp"
#include "ai_minutes_service/uploading_sessions.hpp"
#include "ai_minutes_service/wav_file.hpp"

namespace dz::ai_minutes {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::string replaced_once(std::string text, std::string_view what, std::string_view with) {
  const size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

const AiMinutesSession* find(const std::vector<AiMinutesSession>& list, const std::string& id) {
  for (const auto& s : list) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// Both listings: the records, and the answer's text read back into records.
enum class Listing { Records, Text };

class EachListing : public ::testing::TestWithParam<Listing> {
 protected:
  Result<std::vector<AiMinutesSession>> list_sessions() const {
    if (GetParam() == Listing::Records) return ai_minutes_list_sessions();
    auto text = ai_minutes_list_sessions_text();
    if (!text) return Err(std::move(text.error()));
    std::vector<AiMinutesSession> out;
    for (const Json& item : Json::parse(*text)) {
      auto read = read_session(item);
      if (!read) return Err(std::move(read.error()));
      out.push_back(std::move(*read));
    }
    return out;
  }
};

INSTANTIATE_TEST_SUITE_P(SessionListing, EachListing, ::testing::Values(Listing::Records, Listing::Text),
                         [](const auto& info) { return std::string(info.param == Listing::Records ? "Records" : "Text"); });

// The answer's text is the listing's records written, byte for byte, for
// files in the writer's form and in any other that reads (keys in another
// order, escapes the writer does not write, a confidence of another form),
// sessions changed at the same time kept in the folder's order, and files
// that do not read left out.
TEST(SessionListing, TheAnswerIsTheRecordsWritten) {
  DataFolder data;
  for (int i = 0; i < 6; ++i) {
    AiMinutesSession s = full_session();
    s.id = "aim_" + std::to_string(i);
    s.updatedAt = std::to_string(i % 3);
    fs::create_directories(session_dir(s.id));
    ASSERT_TRUE(save_session(s));
  }
  write_file(session_dir("aim_1") / "session.json",
             std::string(R"({"updatedAt":"1","createdAt":"1","summary":null,"transcript":[{"confidence":1,"text":"中\/",)"
                         R"("speakerName":"","speakerId":"","endMs":0,"startMs":0}],"cloudJobId":null,"lastError":null,)"
                         R"("sizeBytes":null,"durationMs":null,"channels":null,"sampleRate":null,"audioPath":null,)"
                         R"("localDir":"d","status":"s","mode":"m","scene":"c","source":"o","title":"t","id":"aim_1"})"));
  write_file(session_dir("aim_4") / "session.json",
             replaced_once(session_file_text(full_session()), "\"confidence\": 0.75", "\"confidence\": 75e-2"));
  write_file(data.root() / "broken" / "session.json", "{\"id\":");
  auto records = ai_minutes_list_sessions();
  auto text = ai_minutes_list_sessions_text();
  ASSERT_TRUE(records && text);
  EXPECT_EQ(records->size(), 6u);
  EXPECT_EQ(*text, sessions_compact_text(*records));
}

TEST_P(EachListing, EmptyAndMissingRoots) {
  DataFolder data;
  auto listed = list_sessions();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(fs::is_directory(data.root()));
  EXPECT_EQ(sessions_compact_text(*listed), "[]");
}

TEST_P(EachListing, RecoveryFixtureFolder) {
  DataFolder data;
  // Entries that are skipped.
  write_file(data.root() / "plain.txt", "x");
  fs::create_directories(data.root() / "no_file");
  write_file(data.root() / "empty" / "session.json", "");
  write_file(data.root() / "broken" / "session.json", "{not json");
  stored_session("aim_10", "draft", "10");
  stored_session("aim_9", "recorded", "9");
  fs::create_directory_symlink(data.root() / "aim_10", data.root() / "link_to_10");

  auto with_audio = [&](const std::string& id, std::string bytes, std::optional<uint64_t> duration = {}) {
    auto s = stored_session(id, "recording", "5");
    const fs::path audio = session_dir(id) / "rx_capture.wav";
    write_file(audio, bytes);
    s.audioPath = audio.string();
    s.durationMs = duration;
    s.sizeBytes = duration;
    EXPECT_TRUE(save_session(s));
    return audio;
  };
  const fs::path mono = with_audio("aim_mono", pcm16_header(1, 48000, 0) + std::string(96000, '\2'));
  // A kill in the middle of a write: half a frame after the whole ones.
  const fs::path quad = with_audio("aim_quad", pcm16_header(4, 48000, 0) + std::string(48000 * 8 + 4, '\2'));
  with_audio("aim_short", pcm16_header(1, 48000, 0).substr(0, 30), 77);
  stored_session("aim_noaudio", "recording", "5");
  {
    auto s = stored_session("aim_elsewhere", "recording", "5");
    write_file(data.dir() / "outside.wav", pcm16_header(1, 48000, 0) + std::string(100, '\2'));
    s.audioPath = (data.dir() / "outside.wav").string();
    ASSERT_TRUE(save_session(s));
  }
  stored_session("aim_up_lost", "uploading", "5");
  stored_session("aim_up_live", "uploading", "5");
  ASSERT_TRUE(uploading_sessions().admit("aim_up_live"));
  // A record whose id is no valid session id is listed as read, never rewritten.
  {
    AiMinutesSession odd = stored_session("aim_odd", "uploading", "5");
    odd.id = "aim.odd";
    write_file(session_dir("aim_odd") / "session.json", session_file_text(odd));
  }
  const std::string odd_before = read_file(session_dir("aim_odd") / "session.json");

  auto listed = list_sessions();
  uploading_sessions().remove("aim_up_live");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 10u);

  const auto* m = find(*listed, "aim_mono");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, "recorded");
  EXPECT_EQ(m->durationMs, 1000u);
  EXPECT_EQ(m->sizeBytes, 96044u);
  EXPECT_EQ(m->lastError, "录制曾被中断，已恢复可用的部分录音");
  const std::string mono_bytes = read_file(mono);
  EXPECT_EQ(mono_bytes.substr(4, 4), std::string("\x24\x77\x01\x00", 4));  // 96036
  EXPECT_EQ(mono_bytes.substr(40, 4), std::string("\x00\x77\x01\x00", 4));  // 96000
  EXPECT_EQ(*load_session("aim_mono"), *m) << "the recovery is stored";

  const auto* q = find(*listed, "aim_quad");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->status, "recorded");
  EXPECT_EQ(q->durationMs, 1000u);
  EXPECT_EQ(wav_duration_ms(quad), 1000u);
  EXPECT_EQ(q->sizeBytes, 68u + 48000 * 8) << "whole frames only";
  EXPECT_EQ(fs::file_size(quad), 68u + 48000 * 8);

  const auto* s = find(*listed, "aim_short");
  EXPECT_EQ(s->status, "failed");
  EXPECT_EQ(s->lastError, "录制中断，录音文件已损坏");
  EXPECT_EQ(s->durationMs, 77u);
  EXPECT_EQ(s->sizeBytes, 77u);
  EXPECT_EQ(find(*listed, "aim_noaudio")->lastError, "录制中断，未找到录音文件");
  EXPECT_EQ(find(*listed, "aim_elsewhere")->lastError, "录制中断，未找到录音文件");
  EXPECT_EQ(find(*listed, "aim_up_lost")->status, "failed");
  EXPECT_EQ(find(*listed, "aim_up_lost")->lastError, "上传被中断（应用退出或网络异常），可重新上传");
  EXPECT_EQ(load_session("aim_up_lost")->status, "failed");
  EXPECT_EQ(find(*listed, "aim_up_live")->status, "uploading");
  EXPECT_EQ(find(*listed, "aim.odd")->status, "uploading");
  EXPECT_EQ(read_file(session_dir("aim_odd") / "session.json"), odd_before);

  // Recovered sessions carry this listing's time; texts compare byte by byte,
  // so "9" comes before "10" and before the listing's own time.
  auto index = [&](const std::string& id) {
    return std::find_if(listed->begin(), listed->end(), [&](const auto& x) { return x.id == id; }) - listed->begin();
  };
  EXPECT_LT(index("aim_9"), index("aim_mono"));
  EXPECT_LT(index("aim_mono"), index("aim_10"));
  EXPECT_EQ(index("aim_10"), 9);
  EXPECT_GE(m->updatedAt, std::string("1700000000000"));

  auto again = list_sessions();
  ASSERT_TRUE(again);
  EXPECT_EQ(find(*again, "aim_mono")->updatedAt, m->updatedAt) << "a later listing leaves recovered sessions alone";
}

// An import that a close, a kill or a crash cut off stays "draft" with its
// hidden partial copy: the listing repairs it, but only while the import
// runs nowhere (here: one whose session lock the test holds, as an import in
// another window does).
TEST(SessionListing, ACutOffImportFailsAndLosesItsPartialCopyOnceNoImportRuns) {
  DataFolder data;
  auto import_draft = [](const std::string& id, const std::string& status) {
    auto s = stored_session(id, status, "5");
    s.source = "fileImport";
    EXPECT_TRUE(save_session(s));
    return s;
  };
  import_draft("aim_cut", "draft");
  const fs::path partial = session_dir("aim_cut") / ".original.wav.part";
  write_file(partial, std::string(4096, '\1'));
  write_file(session_dir("aim_cut") / "notes.txt", "kept");
  write_file(data.dir() / "outside.part", "not ours");
  fs::create_symlink(data.dir() / "outside.part", session_dir("aim_cut") / ".original.mp3.part");
  const auto done = import_draft("aim_done", "imported");
  const auto recording_draft = stored_session("aim_rec", "draft", "4");

  {
    const auto running = try_hold_session(session_dir("aim_cut"));
    ASSERT_TRUE(running);
    auto listed = ai_minutes_list_sessions();
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(find(*listed, "aim_cut")->status, "draft") << "the import runs: it is not taken for cut off";
    EXPECT_TRUE(fs::exists(partial));
  }

  auto listed = ai_minutes_list_sessions();
  ASSERT_TRUE(listed) << listed.error();
  const auto* cut = find(*listed, "aim_cut");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->status, "failed");
  EXPECT_EQ(cut->lastError, "导入被中断，音频未完整导入，请重新导入");
  EXPECT_EQ(*load_session("aim_cut"), *cut) << "the repair is stored";
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(read_file(session_dir("aim_cut") / "notes.txt"), "kept");
  EXPECT_TRUE(fs::is_symlink(session_dir("aim_cut") / ".original.mp3.part")) << "a link is never followed or removed";
  EXPECT_EQ(read_file(data.dir() / "outside.part"), "not ours");
  EXPECT_EQ(*find(*listed, "aim_done"), done);
  EXPECT_EQ(*find(*listed, "aim_rec"), recording_draft) << "a recording that never started is no import";

  auto again = ai_minutes_list_sessions();
  ASSERT_TRUE(again);
  EXPECT_EQ(find(*again, "aim_cut")->updatedAt, cut->updatedAt) << "a later listing leaves it alone";
}

// A recording or an upload that another window runs holds its session's
// lock: it is listed as read, its header, its room and its record are left
// as they are; once the lock is gone (the window was killed) the same
// listing repairs it.
TEST_P(EachListing, WorkThatAnotherWindowRunsIsListedAsRead) {
  DataFolder data;
  auto live = stored_session("aim_live", "recording", "5");
  const fs::path audio = session_dir("aim_live") / "rx_capture.wav";
  const std::string samples = pcm16_header(1, 48000, 0) + std::string(96000 + 1, '\2');
  write_file(audio, samples);
  live.audioPath = audio.string();
  ASSERT_TRUE(save_session(live));
  reserve_session_room("aim_live");
  stored_session("aim_sending", "uploading", "5");
  const std::string live_record = read_file(session_dir("aim_live") / "session.json");
  const std::string sending_record = read_file(session_dir("aim_sending") / "session.json");
  {
    const auto recording = try_hold_session(session_dir("aim_live"));
    const auto uploading = try_hold_session(session_dir("aim_sending"));
    ASSERT_TRUE(recording && uploading);
    for (int i = 0; i < 3; ++i) {
      auto listed = list_sessions();
      ASSERT_TRUE(listed) << listed.error();
      EXPECT_EQ(*find(*listed, "aim_live"), live);
      EXPECT_EQ(find(*listed, "aim_sending")->status, "uploading");
    }
    EXPECT_EQ(read_file(audio), samples) << "the header and the half frame are the writer's";
    EXPECT_TRUE(fs::exists(session_dir("aim_live") / kSessionRoomFileName)) << "the room is the recording's";
    EXPECT_EQ(read_file(session_dir("aim_live") / "session.json"), live_record);
    EXPECT_EQ(read_file(session_dir("aim_sending") / "session.json"), sending_record);
    AiMinutesTimings timings;
    timings.session_lock_wait = std::chrono::milliseconds(100);
    EXPECT_EQ(ai_minutes_delete_session("aim_live", std::nullopt, std::nullopt, {}, timings).error(),
              "该会话正在录制，请先停止录制");
    EXPECT_EQ(ai_minutes_delete_session("aim_sending", std::nullopt, std::nullopt, {}, timings).error(),
              "该会话正在上传，请稍后再删除");
    EXPECT_TRUE(fs::exists(audio));
  }
  auto listed = list_sessions();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(find(*listed, "aim_live")->status, "recorded");
  EXPECT_EQ(find(*listed, "aim_live")->durationMs, 1000u);
  EXPECT_EQ(find(*listed, "aim_sending")->status, "failed");
}

// A copy of a session folder (the same id inside) and a link named by a
// record's id: the record is repaired in the answer, but nothing is saved or
// removed, neither in the original nor outside the sessions' folder.
TEST_P(EachListing, ACopiedFolderOrALinkNamedByItsIdIsRepairedInTheAnswerOnly) {
  DataFolder data;
  auto original = stored_session("aim_real", "imported", "7");
  original.source = "fileImport";
  original.cloudJobId = "job-1";
  original.transcript = {{0, 1, "s", "", "kept", std::nullopt}};
  ASSERT_TRUE(save_session(original));
  // Copied while it was importing: the same id, still "draft", its partial copy with it.
  AiMinutesSession copied = original;
  copied.status = "draft";
  copied.cloudJobId.reset();
  copied.transcript.clear();
  write_file(data.root() / "aim_real copy" / "session.json", session_file_text(copied));
  write_file(data.root() / "aim_real copy" / ".original.wav.part", "copied bytes");
  // A record whose id names a link to a folder outside the store.
  const fs::path outside = data.dir() / "outside";
  write_file(outside / "session.json", "{\"not\": \"a session\"}");
  write_file(outside / ".original.wav.part", "outside bytes");
  fs::create_directory_symlink(outside, data.root() / "aim_linked");
  AiMinutesSession linked = stored_session("aim_holder", "recording", "6");
  linked.id = "aim_linked";
  write_file(session_dir("aim_holder") / "session.json", session_file_text(linked));

  const std::string original_file = read_file(session_dir("aim_real") / "session.json");
  const std::string copy_file = read_file(data.root() / "aim_real copy" / "session.json");
  const std::string holder_file = read_file(session_dir("aim_holder") / "session.json");
  auto listed = list_sessions();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  int failed_copies = 0;
  for (const auto& s : *listed) {
    if (s.id == "aim_real" && s.status == "failed") ++failed_copies;
  }
  EXPECT_EQ(failed_copies, 1) << "the copy is repaired in the answer";
  EXPECT_EQ(find(*listed, "aim_linked")->lastError, "录制中断，未找到录音文件");
  EXPECT_EQ(read_file(session_dir("aim_real") / "session.json"), original_file) << "the original is untouched";
  EXPECT_EQ(read_file(data.root() / "aim_real copy" / "session.json"), copy_file);
  EXPECT_EQ(read_file(data.root() / "aim_real copy" / ".original.wav.part"), "copied bytes");
  EXPECT_EQ(read_file(session_dir("aim_holder") / "session.json"), holder_file);
  EXPECT_EQ(read_file(outside / "session.json"), "{\"not\": \"a session\"}");
  EXPECT_EQ(read_file(outside / ".original.wav.part"), "outside bytes");
  EXPECT_FALSE(fs::exists(outside / kSessionLockFileName));
}

// A kill in the middle of the header repair (here: a child of this test that
// ends itself between the repair's steps) leaves a file that holds whole
// frames only, and sizes that the next listing mends.
TEST(SessionListing, AKillBetweenTheRepairsStepsLeavesWholeFrames) {
  DataFolder data;
  auto s = stored_session("aim_cut", "recording", "5");
  const fs::path audio = session_dir("aim_cut") / "rx_capture.wav";
  write_file(audio, pcm16_header(4, 48000, 0) + std::string(48000 * 8 + 4, '\2'));
  s.audioPath = audio.string();
  ASSERT_TRUE(save_session(s));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    set_session_step_hook([](SessionStep step) {
      if (step == SessionStep::WavRepairCut) ::_exit(0);
    });
    (void)ai_minutes_list_sessions();
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not end inside the repair";
  EXPECT_EQ(fs::file_size(audio), 68u + 48000 * 8) << "cut to whole frames first";
  EXPECT_EQ(read_file(audio).substr(64, 4), std::string(4, '\0')) << "the sizes are not written yet";
  EXPECT_EQ(load_session("aim_cut")->status, "recording");

  auto listed = ai_minutes_list_sessions();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)[0].status, "recorded");
  EXPECT_EQ((*listed)[0].durationMs, 1000u);
  EXPECT_EQ(read_wav_header(audio)->data_size, 48000u * 8);
}

TEST(SessionListing, GetSession) {
  DataFolder data;
  const auto stored = stored_session("aim_3", "uploading", "3");
  EXPECT_EQ(*ai_minutes_get_session("aim_3"), stored) << "no recovery";
  EXPECT_EQ(ai_minutes_get_session("aim_4").error(),
            "read AI minutes session failed: No such file or directory (os error 2)");
  EXPECT_EQ(ai_minutes_get_session("").error(), "invalid AI minutes session id");
  EXPECT_EQ(ai_minutes_get_session("../aim_3").error(), "invalid AI minutes session id");
}

// A session file far beyond any record (sparse: it costs no disk) is refused
// before it is read: the listing skips it and lists the others, and reading
// it by id says why. One at the bound is read (and is no JSON here).
TEST(SessionListing, AHugeSessionFileIsNotRead) {
  DataFolder data;
  const auto stored = stored_session("aim_3", "recorded", "3");
  fs::create_directories(data.root() / "aim_5");
  write_file(data.root() / "aim_5" / "session.json", "");
  fs::resize_file(data.root() / "aim_5" / "session.json", uint64_t{3} << 30);
  auto listed = ai_minutes_list_sessions();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0], stored);
  EXPECT_EQ(ai_minutes_get_session("aim_5").error(), "read AI minutes session failed: file too large");
  fs::resize_file(data.root() / "aim_5" / "session.json", kMaxSessionFileBytes + 1);
  EXPECT_EQ(ai_minutes_get_session("aim_5").error(), "read AI minutes session failed: file too large");
  fs::resize_file(data.root() / "aim_5" / "session.json", kMaxSessionFileBytes);
  EXPECT_TRUE(ai_minutes_get_session("aim_5").error().starts_with("parse AI minutes session failed: "))
      << ai_minutes_get_session("aim_5").error();
}

TEST(SessionListing, UploadsAndListingsNeverLoseAResult) {
  DataFolder data;
  auto base = stored_session("aim_race", "imported", "1");
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread upload([&] {
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(uploading_sessions().admit(base.id));
      AiMinutesSession s = base;
      s.status = "uploading";
      {
        std::lock_guard lock(session_write_lock());
        ASSERT_TRUE(save_session(s));
      }
      s.status = "completed";
      s.cloudJobId = "job-" + std::to_string(i);
      s.transcript = {{0, 1, "s", "", "x", std::nullopt}};
      {
        std::lock_guard lock(session_write_lock());
        ASSERT_TRUE(save_session(s));
      }
      uploading_sessions().remove(base.id);
      rounds.store(i + 1);
    }
    done.store(true);
  });
  int listings = 0;
  while (!done.load()) {
    auto listed = ai_minutes_list_sessions();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u) << "a reader never meets a torn file";
    ASSERT_NE((*listed)[0].status, "failed") << "after round " << rounds.load();
    ++listings;
  }
  upload.join();
  EXPECT_GT(listings, 0);
  EXPECT_EQ(load_session(base.id)->status, "completed");
  EXPECT_EQ(load_session(base.id)->cloudJobId, "job-299");
}

}  // namespace
}  // namespace dz::ai_minutes
