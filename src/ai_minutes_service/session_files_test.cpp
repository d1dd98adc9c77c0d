/*
 * Checks session import, deletion and reveal against real files in a temporary data folder that
 * each test sets up for itself. The tests store a session record, let the service act on its
 * folder, then look at the returned record or error text and at what is left on disk. The cloud
 * and the desktop are replaced by a deleter callback and a launcher that note their calls, so a
 * test can also prove that no call was made. Running work is imitated through the process's upload
 * registry, a scripted recording, or a session lock that the test holds itself.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

#include "ai_minutes_service/recording.hpp"
#include "ai_minutes_service/session_files.hpp"
#include "ai_minutes_service/session_work_lock.hpp"
#include "support/ai_minutes/test_support.hpp"
#include "ai_minutes_service/uploading_sessions.hpp"
#include "ai_minutes_service/wav_file.hpp"

namespace dz::ai_minutes {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Stands in for the desktop and notes each path before it answers, so a refused call leaves its
// trace too. Both vectors grow over the launcher's whole life, so a test that compares them
// exactly needs a fresh one for each reveal.
class RecordingLauncher final : public platform::Launcher {
 public:
  // Reveal has no business starting programs or opening URLs: if it tried, the error from here
  // would surface as a failed reveal.
  Status spawn(const std::vector<std::string>&) override { return Err("no"); }
  Status open_folder(const fs::path& folder) override {
    opened.push_back(folder);
    if (fail) return Err("No such file or directory (os error 2)");
    return {};
  }
  Status open_url(const std::string&) override { return Err("no"); }
  Status show_file(const fs::path& file) override {
    shown.push_back(file);
    if (fail) return Err("No such file or directory (os error 2)");
    return {};
  }
  std::vector<fs::path> opened;
  std::vector<fs::path> shown;
  // Makes both folder and file calls fail with the text of a missing path, which the tests then
  // expect inside the service's own message.
  bool fail = false;
};

TEST(SessionFiles, ImportExtensions) {
  // The extension keeps its case but loses everything except ASCII letters and digits, so "m-4_a"
  // becomes "m4a", and the 16 letters of the long one are cut to 12. Where nothing is left, as
  // after a bare dot, for a name without an extension or for one in Chinese, the word "audio"
  // takes its place.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/Meeting 1.MP3", "MP3"}, {"/a/noext", "audio"}, {"/a/x.m-4_a", "m4a"},
      {"/a/x.abcdefghijklmnop", "abcdefghijkl"}, {"/a/x.会议", "audio"}, {"/a/.hidden", "audio"},
      {"/a/x.", "audio"},
  };
  for (const auto& [path, extension] : cases) EXPECT_EQ(import_extension(path), extension) << path;
  EXPECT_TRUE(is_wav_extension("WaV"));
  EXPECT_FALSE(is_wav_extension("wave"));
  // The limit counts kept characters, not read ones: "-" and "_" are passed over, and the result
  // is full at "abc" before the digits are reached.
  EXPECT_EQ(keep_ascii_alnum("a-b_c.1会2", 3), "abc");
}

TEST(SessionFiles, Import) {
  DataFolder data;
  const fs::path mp3 = data.dir() / "Meeting 1.MP3";
  write_file(mp3, std::string(1234, 'm'));
  // With no title and no scene given, the title comes from the file name without its extension and
  // the scene becomes "auto".
  auto imported = ai_minutes_import_audio(mp3.string(), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->title, "Meeting 1");
  EXPECT_EQ(imported->status, "imported");
  EXPECT_EQ(imported->source, "fileImport");
  EXPECT_EQ(imported->scene, "auto");
  EXPECT_EQ(imported->audioPath, (session_dir(imported->id) / "original.MP3").string());
  EXPECT_EQ(imported->sizeBytes, 1234u);
  // These are optionals, so this tests that none of them is set, not that they are zero.
  EXPECT_FALSE(imported->durationMs || imported->sampleRate || imported->channels);
  EXPECT_EQ(*load_session(imported->id), *imported);
  EXPECT_EQ(read_file(*imported->audioPath), read_file(mp3));

  const fs::path wav = data.dir() / "rec.WAV";
  // Two channels of 16-bit samples at 48000 Hz take 2 * 2 * 48000 = 192000 bytes a second, so this
  // body lasts exactly the 1000 ms expected below.
  write_file(wav, pcm16_header(2, 48000, 192000) + std::string(192000, '\0'));
  // An empty title is not the same as none: it gives the default untitled name instead of the
  // file's own.
  auto w = ai_minutes_import_audio(wav.string(), "", "meeting", "chunked");
  ASSERT_TRUE(w) << w.error();
  EXPECT_TRUE(w->audioPath->ends_with("original.WAV"));
  EXPECT_EQ(w->sampleRate, 48000u);
  EXPECT_EQ(w->channels, 2);
  EXPECT_EQ(w->durationMs, 1000u);
  EXPECT_TRUE(w->title.starts_with("未命名纪要 "));

  const fs::path fake_wav = data.dir() / "fake.wav";
  // The name says WAV but the content has no such header. The import still succeeds and merely
  // leaves the audio facts unset.
  write_file(fake_wav, "ID3 mp3 data");
  auto f = ai_minutes_import_audio(fake_wav.string(), "t", std::nullopt, std::nullopt);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->durationMs || f->sampleRate || f->channels);

  const fs::path hidden = data.dir() / ".hidden";
  write_file(hidden, "x");
  auto h = ai_minutes_import_audio(hidden.string(), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->title, ".hidden");
  EXPECT_TRUE(h->audioPath->ends_with("original.audio"));

  // Counted after the successful imports, so that the refusals below can be shown to add no
  // folder.
  const size_t sessions = std::distance(fs::directory_iterator(data.root()), fs::directory_iterator());
  const fs::path fifo = data.dir() / "pipe.wav";
  // Opening a pipe that has no writer blocks, so the import has to turn it down by its file type;
  // otherwise this test would hang. "/dev/zero" is the like case of a read that never ends.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& bad : {data.dir().string(), (data.dir() / "missing.wav").string(), fifo.string(),
                                std::string("/dev/zero"), std::string()}) {
    EXPECT_EQ(ai_minutes_import_audio(bad, std::nullopt, std::nullopt, std::nullopt).error(),
              "selected audio file is not valid")
        << bad;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(data.root()), fs::directory_iterator()), sessions)
      << "a refused import creates no session";
}

TEST(SessionFiles, FailedCopyLeavesTheDraftAndNoPartialFile) {
  DataFolder data;
  // A regular file whose first read fails, for root as for anyone.
  auto failed = ai_minutes_import_audio("/proc/self/mem", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "import audio failed: Input/output error (os error 5)");
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(data.root())) {
    if (entry.is_directory()) folders.push_back(entry.path());
  }
  ASSERT_EQ(folders.size(), 1u);
  std::set<std::string> files;
  // Hidden names are listed too, so a leftover partial copy would show up in this set.
  for (const auto& entry : fs::directory_iterator(folders[0])) files.insert(entry.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{".session.lock", "session.json"})) << "no partial copy is left";
  auto draft = read_session_file(folders[0] / "session.json");
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->status, "draft");
  EXPECT_EQ(draft->title, "mem");
}

TEST(SessionFiles, Delete) {
  DataFolder data;
  std::vector<std::tuple<std::string, std::string, std::string>> calls;
  // The deleter fails on purpose: the local deletion below must succeed even though the cloud job
  // could not be removed.
  CloudJobDeleter deleter = [&](const std::string& base, const std::string& token, const std::string& job,
                                std::chrono::milliseconds timeout) -> Status {
    EXPECT_EQ(timeout, std::chrono::seconds(10));
    calls.emplace_back(base, token, job);
    return Err("connection refused");
  };
  AiMinutesTimings timings;
  auto with_job = [&](const std::string& id) {
    auto s = stored_session(id, "completed", "1");
    s.cloudJobId = "job-7";
    write_file(session_dir(id) / "original.wav", "data");
    EXPECT_TRUE(save_session(s));
  };

  with_job("aim_1");
  EXPECT_TRUE(ai_minutes_delete_session("aim_1", " https://api.example/ ", " tok ", deleter, timings));
  ASSERT_EQ(calls.size(), 1u);
  // Base and token reach the deleter with their spaces, so trimming them is not the deletion's
  // work.
  EXPECT_EQ(calls[0], std::make_tuple(" https://api.example/ ", " tok ", "job-7"));
  EXPECT_FALSE(fs::exists(session_dir("aim_1")));

  // Each pair lacks a usable base or token, and text of blanks alone counts as lacking. The folder
  // goes all the same.
  for (const auto& [base, token] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {std::nullopt, "tok"}, {"  ", "tok"}, {"https://a", " \t"}, {"https://a", std::nullopt}}) {
    with_job("aim_2");
    EXPECT_TRUE(ai_minutes_delete_session("aim_2", base, token, deleter, timings));
    EXPECT_FALSE(fs::exists(session_dir("aim_2")));
  }
  EXPECT_EQ(calls.size(), 1u) << "no request without both a base and a token";

  EXPECT_TRUE(ai_minutes_delete_session("aim_gone", "b", "t", deleter, timings)) << "already gone";
  // A record that cannot be parsed yields no job id, so no request is made even with a base and a
  // token, and the broken folder can still be deleted.
  write_file(session_dir("aim_bad") / "session.json", "{broken");
  EXPECT_TRUE(ai_minutes_delete_session("aim_bad", "b", "t", deleter, timings));
  EXPECT_FALSE(fs::exists(session_dir("aim_bad")));
  EXPECT_EQ(calls.size(), 1u);

  // Links inside the folder are removed, never followed.
  with_job("aim_link");
  write_file(data.dir() / "keep" / "precious", "p");
  fs::create_directory_symlink(data.dir() / "keep", session_dir("aim_link") / "link");
  EXPECT_TRUE(ai_minutes_delete_session("aim_link", std::nullopt, std::nullopt, deleter, timings));
  EXPECT_TRUE(fs::exists(data.dir() / "keep" / "precious"));

  // A link in place of a session folder: the link goes, its target stays whole.
  with_job("aim_target");
  fs::create_directory_symlink(session_dir("aim_target"), session_dir("aim_alias"));
  EXPECT_TRUE(ai_minutes_delete_session("aim_alias", std::nullopt, std::nullopt, deleter, timings));
  // The status of the link itself is asked for, because a plain exists follows links and would
  // also be false for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(session_dir("aim_alias"))));
  EXPECT_TRUE(fs::exists(session_dir("aim_target") / "session.json"));

  stored_session("aim_up", "uploading", "1");
  ASSERT_TRUE(uploading_sessions().admit("aim_up"));
  EXPECT_EQ(ai_minutes_delete_session("aim_up", std::nullopt, std::nullopt, deleter, timings).error(),
            "该会话正在上传，请稍后再删除");
  // The registry is shared by the whole process, so the entry must be taken out again or the id
  // would stay marked as uploading after this test.
  uploading_sessions().remove("aim_up");
  EXPECT_TRUE(fs::exists(session_dir("aim_up")));

  // Joined to the root, an empty id would name the root itself and "../x" a folder beside it.
  for (const char* bad : {"", "aim.1", "../x"}) {
    EXPECT_EQ(ai_minutes_delete_session(bad, std::nullopt, std::nullopt, deleter, timings).error(),
              "invalid AI minutes session id");
  }
  EXPECT_TRUE(fs::exists(data.root())) << "the root is never removed";
}

TEST(SessionFiles, DeleteRefusesTheRunningRecording) {
  DataFolder data;
  auto host = std::make_shared<fakes::ScriptedAudioHost>(two_inputs());
  AiMinutesTimings timings;
  auto started = ai_minutes_start_capture(host, nullptr, StartCaptureArgs{}, timings);
  ASSERT_TRUE(started) << started.error();
  // An empty deleter will do here, since no request is made without a base and a token.
  EXPECT_EQ(ai_minutes_delete_session(started->id, std::nullopt, std::nullopt, {}, timings).error(),
            "该会话正在录制，请先停止录制");
  EXPECT_TRUE(fs::exists(session_dir(started->id)));
  ASSERT_TRUE(ai_minutes_stop_capture(started->id, timings));
  EXPECT_TRUE(ai_minutes_delete_session(started->id, std::nullopt, std::nullopt, {}, timings));
}

// Work that another window runs on a session holds its lock (a second open
// here stands for that window): once the deletion has waited for it a
// moment, it says what runs, as the stored record names it, and removes
// nothing.
TEST(SessionFiles, DeleteRefusesWorkOfAnotherWindow) {
  DataFolder data;
  AiMinutesTimings timings;
  // Each refusal below waits this long for the lock, so a short wait keeps the test quick.
  timings.session_lock_wait = std::chrono::milliseconds(100);
  // The caller must keep the returned lock, as the session counts as held only while it lives.
  auto held = [&](const std::string& id, const std::string& status, const std::string& source) {
    auto s = stored_session(id, status, "1");
    s.source = source;
    EXPECT_TRUE(save_session(s));
    auto lock = try_hold_session(session_dir(id));
    EXPECT_TRUE(lock);
    return lock;
  };
  // The text follows the stored status, and for a draft the import source. "recorded" names no
  // running work, so the held lock alone leads to the general text about another window.
  const struct {
    const char* status;
    const char* source;
    const char* text;
  } cases[] = {
      {"recording", "rxRealtime", "该会话正在录制，请先停止录制"},
      {"uploading", "fileImport", "该会话正在上传，请稍后再删除"},
      {"draft", "fileImport", "该会话正在导入，请稍后再删除"},
      {"recorded", "rxRealtime", "另一个窗口正在处理该会话，请稍后重试"},
  };
  for (const auto& c : cases) {
    const std::string id = std::string("aim_") + c.status;
    // Released at the end of each pass, which is what lets the deletion after the loop succeed.
    const auto lock = held(id, c.status, c.source);
    EXPECT_EQ(ai_minutes_delete_session(id, std::nullopt, std::nullopt, {}, timings).error(), c.text);
    EXPECT_TRUE(fs::exists(session_dir(id) / "session.json")) << c.status;
  }
  // Once that window is gone, the session goes.
  EXPECT_TRUE(ai_minutes_delete_session("aim_recording", std::nullopt, std::nullopt, {}, timings));
  EXPECT_FALSE(fs::exists(session_dir("aim_recording")));
}

TEST(SessionFiles, Reveal) {
  DataFolder data;
  auto s = stored_session("aim_r", "recorded", "1");
  // A wrong stored folder shows that the one opened is derived from the session's id, not from
  // this field.
  s.localDir = "/somewhere/else";
  const fs::path audio = session_dir("aim_r") / "recording.wav";
  std::ofstream(audio) << "RIFF";
  const fs::path outside = data.dir() / "elsewhere.wav";
  std::ofstream(outside) << "RIFF";

  // The audio file is shown selected while it exists in the session's folder;
  // a deleted file, a stored path elsewhere or none opens the session's folder.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {audio.string(), true}, {outside.string(), false}, {std::nullopt, false}};
  for (const auto& [path, selects] : cases) {
    s.audioPath = path;
    ASSERT_TRUE(save_session(s));
    RecordingLauncher launcher;
    EXPECT_TRUE(ai_minutes_reveal_session("aim_r", launcher));
    if (selects) {
      EXPECT_EQ(launcher.shown, std::vector<fs::path>{audio});
      EXPECT_TRUE(launcher.opened.empty());
    } else {
      EXPECT_TRUE(launcher.shown.empty()) << path.value_or("none");
      EXPECT_EQ(launcher.opened, std::vector<fs::path>{session_dir("aim_r")}) << "never a stored path elsewhere";
    }
  }
  // The record goes on naming the audio file after it is removed, so the choice must rest on the
  // disk and not on the stored path.
  s.audioPath = audio.string();
  ASSERT_TRUE(save_session(s));
  fs::remove(audio);
  RecordingLauncher launcher;
  EXPECT_TRUE(ai_minutes_reveal_session("aim_r", launcher));
  EXPECT_TRUE(launcher.shown.empty());
  EXPECT_EQ(launcher.opened, std::vector<fs::path>{session_dir("aim_r")}) << "the audio file was deleted by hand";

  // The audio file is still missing here, so this failure comes from opening the folder. Once the
  // file is written again below, showing it fails instead, and both give the same message.
  launcher.fail = true;
  EXPECT_EQ(ai_minutes_reveal_session("aim_r", launcher).error(),
            "打开资源管理器失败:No such file or directory (os error 2)");
  std::ofstream(audio) << "RIFF";
  EXPECT_EQ(ai_minutes_reveal_session("aim_r", launcher).error(),
            "打开资源管理器失败:No such file or directory (os error 2)");
  // The launcher still fails, yet these errors speak of the record and the id: both are checked
  // before the desktop is asked for anything.
  EXPECT_TRUE(ai_minutes_reveal_session("aim_none", launcher).error().starts_with("read AI minutes session failed: "));
  EXPECT_EQ(ai_minutes_reveal_session("a/b", launcher).error(), "invalid AI minutes session id");
}

}  // namespace
}  // namespace dz::ai_minutes
