/*
 * Checks titles, ids and folder names as plain values, then creates, saves, loads and finally
 * stores sessions as real files. A DataFolder is declared first in the tests that touch the disk,
 * since ai_minutes_root() has to resolve to its root before a path is built. Records go through
 * the store's functions, and session_file_text gives the bytes that "session.json" must then hold.
 * Refusals are compared with their texts, so rewording a message fails here as surely as changing
 * a rule.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ai_minutes_service/session_store.hpp"
#include "support/ai_minutes/test_support.hpp"
#include "ai_minutes_service/wav_file.hpp"

namespace dz::ai_minutes {
namespace {

using namespace testing;

TEST(SessionStore, Titles) {
  // Each of these characters takes three bytes in UTF-8, so the cut to 80 characters must leave
  // 240 bytes; a cut counted in bytes would leave 80 and could split a character.
  std::string chinese100;
  for (int i = 0; i < 100; ++i) chinese100 += "会";
  // Trimming comes before the cut: the first of the two inner spaces is the 80th character, so the
  // title keeps it at its end. Trimming again after the cut would break this case.
  std::string eighty_then_space(79, 'a');
  eighty_then_space += "  tail";
  const std::pair<std::string, std::string> cases[] = {
      {"  word  ", "word"},
      {" \t\u3000 ", "未命名纪要 77"},
      {"", "未命名纪要 77"},
      {"\u3000标题\u3000", "标题"},
      {chinese100, chinese100.substr(0, 240)},
      {eighty_then_space, std::string(79, 'a') + " "},
      {"a\U0001F600b", "a\U0001F600b"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(session_title(given, "77"), expected) << given;
}

TEST(SessionStore, IdsAndFolders) {
  DataFolder data;
  EXPECT_EQ(sanitize_session_id("aim_1700000000000"), "aim_1700000000000");
  EXPECT_EQ(sanitize_session_id("../a.b:c\\d"), "___a_b_c_d");
  // Two characters of three bytes each give two underscores, not six.
  EXPECT_EQ(sanitize_session_id("会议x"), "__x");
  // An empty id leads to the root itself, so code that removes or writes a session's folder must
  // check the id first.
  EXPECT_EQ(session_dir(""), ai_minutes_root());
  EXPECT_EQ(ai_minutes_root(), data.root());
  for (const char* valid : {"aim_1", "A-z_09", "x"}) EXPECT_TRUE(is_valid_session_id(valid)) << valid;
  // The 65 letters are one more than the longest accepted id.
  for (std::string invalid : {std::string(), std::string("aim.1"), std::string("a/b"), std::string(65, 'a'),
                              std::string("会")}) {
    EXPECT_EQ(check_session_id(invalid).error(), "invalid AI minutes session id") << invalid;
  }
}

TEST(SessionStore, CreateSaveAndLoad) {
  DataFolder data;
  auto first = create_session("  Weekly  ", "rxRealtime", "auto", "chunked");
  ASSERT_TRUE(first) << first.error();
  auto second = create_session("", "fileImport", "x", "y");
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(first->id, second->id) << "two sessions in one millisecond get folders of their own";
  EXPECT_TRUE(first->id.starts_with("aim_"));
  EXPECT_EQ(first->title, "Weekly");
  EXPECT_TRUE(second->title.starts_with("未命名纪要 "));
  EXPECT_EQ(first->status, "draft");
  EXPECT_EQ(first->createdAt, first->updatedAt);
  EXPECT_EQ(first->localDir, (data.root() / first->id).string());

  auto loaded = load_session(first->id);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, *first);
  // Compares bytes, not just fields, so a change in key order or spacing shows up even when the
  // record still loads.
  EXPECT_EQ(read_file(data.root() / first->id / "session.json"), session_file_text(*first));

  EXPECT_EQ(load_session("aim_404").error(), "read AI minutes session failed: No such file or directory (os error 2)");
  // With the folder gone, a save must fail rather than make it anew; otherwise a late save would
  // bring a deleted session back.
  std::filesystem::remove_all(data.root() / second->id);
  EXPECT_EQ(save_session(*second).error(),
            "save AI minutes session failed: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(data.root() / second->id));
}

TEST(SessionStore, ReadingStoredFiles) {
  DataFolder data;
  const auto stored = stored_session("aim_7", "draft", "7");
  const std::string good = read_file(data.root() / "aim_7" / "session.json");
  // Leaves out a field that is not required and adds an unknown one with an object and an array
  // inside, which the reader has to skip at both depths.
  const std::string no_summary = [&] {
    Json json = Json::parse(good);
    json.erase("summary");
    json["extra"] = {{"nested", {1, 2}}};
    return json.dump();
  }();
  struct Case {
    std::string text;
    std::string_view expected;
  };
  // White space after the record is accepted, while a byte order mark before it or a letter after
  // it is refused. The repeated `id` is reported although required fields are missing too, because
  // those are checked when the object closes.
  const Case cases[] = {
      {good, "ok"},
      {good + " \r\n\t", "ok"},
      {no_summary, "ok"},
      {"\xEF\xBB\xBF" + good, "parse AI minutes session failed: "},
      {good + "x", "parse AI minutes session failed: "},
      {"{\"id\":\"a\",\"id\":\"b\"}", "parse AI minutes session failed: duplicate field `id`"},
      {"\xFF", "read AI minutes session failed: stream did not contain valid UTF-8"},
      {"", "parse AI minutes session failed: "},
  };
  const auto file = data.dir() / "probe.json";
  for (const auto& c : cases) {
    write_file(file, c.text);
    auto read = read_session_file(file);
    // Compares prefixes: the parser's own detail after the colon is left open, whereas the
    // duplicate field and the UTF-8 refusal are spelled out.
    EXPECT_TRUE((read ? std::string("ok") : read.error()).starts_with(c.expected)) << c.text;
  }
  write_file(file, no_summary);
  auto read = read_session_file(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(session_file_text(*read), session_file_text(stored)) << "the unknown key is gone, summary is null";
}

// A session file that is a folder, a FIFO (no writer: a read would wait) or
// a device is refused by what it is, and returns at once.
TEST(SessionStore, SessionFilesThatAreNoRegularFiles) {
  DataFolder data;
  const auto folder = data.dir() / "folder.json";
  std::filesystem::create_directories(folder);
  // A plain blocking open of a FIFO for reading waits for a writer, so a reader that opens that
  // way before checking the type would hang here instead of failing.
  const auto fifo = data.dir() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& path : {folder, fifo, std::filesystem::path("/dev/null")}) {
    EXPECT_EQ(read_session_file(path).error(), "read AI minutes session failed: not a regular file") << path;
  }
  // Through the store's own path as well: the session's folder holds a folder.
  std::filesystem::create_directories(data.root() / "aim_9" / "session.json");
  EXPECT_EQ(load_session("aim_9").error(), "read AI minutes session failed: not a regular file");
}

TEST(SessionStore, WavDurationFromTheHeaderAlone) {
  DataFolder data;
  struct Case {
    std::string bytes;
    std::optional<uint64_t> expected;
  };
  auto header = [](uint16_t channels, uint32_t rate, uint32_t data_size) {
    return pcm16_header(channels, rate, data_size);
  };
  // The duration follows from the declared data size, whatever the file really holds: 9600000
  // bytes at 4 channels x 2 bytes x 48000 per second are 25000 ms with no audio present, and a
  // declared 0 stays 0 with 4000 bytes behind it. One frame at 48000 rounds down to 0. A rate of 0
  // counts as 1, so 1000 frames last 1000000 ms. Three bytes are no whole number of two-byte
  // frames and give no duration.
  const Case cases[] = {
      {header(4, 48000, 9600000), 25000},
      {header(4, 48000, 0) + std::string(4000, '\0'), 0},
      {header(1, 48000, 2) + "ab", 0},
      {header(1, 0, 2000), 1000000},
      {header(2, 48000, 192000), 1000},
      {header(1, 48000, 3), std::nullopt},
      {"just some text, not audio at all, but long enough to pass 44 bytes", std::nullopt},
      {header(1, 48000, 0).substr(0, 30), std::nullopt},
  };
  const auto file = data.dir() / "a.wav";
  for (const auto& c : cases) {
    write_file(file, c.bytes);
    EXPECT_EQ(wav_duration_ms(file), c.expected) << c.bytes.size();
  }
  EXPECT_EQ(wav_duration_ms(data.dir() / "missing.wav"), std::nullopt);
}

// The last record of a recording goes into the room kept at its start, which
// it uses up; a record the room cannot hold, or no room, takes the ordinary
// save, which releases the room; a save that fails keeps it.
TEST(SessionStore, TheLastRecordTakesTheRoomKeptForIt) {
  DataFolder data;
  auto session = create_session("t", "rxRealtime", "auto", "chunked");
  ASSERT_TRUE(session) << session.error();
  const fs::path folder = session_dir(session->id);
  const fs::path room = folder / kSessionRoomFileName;
  reserve_session_room(session->id);
  ASSERT_EQ(fs::file_size(room), kSessionRoomBytes);

  session->status = "recorded";
  session->lastError = "录音文件写入失败：No space left on device (os error 28)";
  ASSERT_TRUE(save_final_session(*session));
  EXPECT_FALSE(fs::exists(room));
  EXPECT_EQ(read_file(folder / kSessionFileName), session_file_text(*session));

  // The save above used the room up, so each further case has to reserve it again.
  reserve_session_room(session->id);
  // This text alone is as long as the room, so the record around it cannot fit and the ordinary
  // save must take over.
  session->lastError = std::string(kSessionRoomBytes, 'x');
  ASSERT_TRUE(save_final_session(*session));
  EXPECT_FALSE(fs::exists(room));
  EXPECT_EQ(*load_session(session->id), *session);

  reserve_session_room(session->id);
  // Moving the folder makes the save fail at the session's path while the room travels along, so
  // its survival can be checked at the new place.
  fs::rename(folder, data.dir() / "moved");
  EXPECT_EQ(save_final_session(*session).error(),
            "save AI minutes session failed: No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(data.dir() / "moved" / kSessionRoomFileName));
}

}  // namespace
}  // namespace dz::ai_minutes
