#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ai_minutes_service/import_guard.hpp"
#include "ai_minutes_service/session_listing.hpp"
#include "support/ai_minutes/test_support.hpp"
#include "ai_minutes_service/uploading_sessions.hpp"
#include "ai_minutes_service/wav_file.hpp"

namespace dz::ai_minutes {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const AiMinutesSession* find(const std::vector<AiMinutesSession>& list, const std::string& id) {
  for (const auto& s : list) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

TEST(SessionListing, EmptyAndMissingRoots) {
  DataFolder data;
  auto listed = ai_minutes_list_sessions();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(fs::is_directory(data.root()));
  EXPECT_EQ(sessions_compact_text(*listed), "[]");
}

TEST(SessionListing, RecoveryFixtureFolder) {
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

  auto listed = ai_minutes_list_sessions();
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

  auto again = ai_minutes_list_sessions();
  ASSERT_TRUE(again);
  EXPECT_EQ(find(*again, "aim_mono")->updatedAt, m->updatedAt) << "a later listing leaves recovered sessions alone";
}

// An import that a close, a kill or a crash cut off stays "draft" with its
// hidden partial copy: the listing repairs it, but only while no import runs
// anywhere (here: one that the test holds open).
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
    const auto running = hold_import_running();
    ASSERT_TRUE(running);
    auto listed = ai_minutes_list_sessions();
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(find(*listed, "aim_cut")->status, "draft") << "an import runs: nothing is taken for cut off";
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
