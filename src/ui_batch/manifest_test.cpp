/*
 * Checks manifest reading from text and from files, and the cleaning of names for folders and
 * files. The text tests cover the accepted forms and then a table of refusals with their messages.
 * The file tests create awkward paths in a data folder and expect each failure to come back as an
 * error with the right prefix. Most messages are compared whole, so a change of wording fails
 * here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "ui_batch/manifest.hpp"
#include "ui_batch/ui_batch.hpp"
#include "support/screen/screen_test_support.hpp"

namespace dz::ui_batch {
namespace {

TEST(BatchManifest, FormsAndDefaults) {
  auto bare = parse_ui_batch_manifest("[]");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->title);
  EXPECT_TRUE(bare->stopOnError);
  EXPECT_TRUE(bare->steps.empty());

  // The top level is lenient: a title that is a number and a stopOnError that is a string fall
  // back to their defaults, and the unknown key is ignored.
  auto loose = parse_ui_batch_manifest(R"({"title": 5, "stopOnError": "false", "steps": [], "other": 1})");
  ASSERT_TRUE(loose) << loose.error();
  EXPECT_FALSE(loose->title);
  EXPECT_TRUE(loose->stopOnError);
  auto named = parse_ui_batch_manifest(R"({"title": "smoke", "stopOnError": false, "steps": [{"type": "wait", "waitMs": null}]})");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->title, "smoke");
  EXPECT_FALSE(named->stopOnError);
  ASSERT_EQ(named->steps.size(), 1u);
  // The null was accepted for a number field and reads as no value, not as zero.
  EXPECT_FALSE(named->steps[0].waitMs);

  // The same step is written by key and by position, with y2 and waitMs at the largest values
  // their types hold. The extra "note" shows that unknown keys are allowed in a step too.
  auto object = parse_ui_batch_manifest(
      R"([{"type":"Swipe","id":"s","section":"m","label":"l","gesture":"up","x":1,"y":2,"x2":3,"y2":65535,"waitMs":18446744073709551615,"optional":true,"note":[1]}])");
  auto array = parse_ui_batch_manifest(R"([["Swipe","s","m","l","up",1,2,3,65535,18446744073709551615,true]])");
  ASSERT_TRUE(object) << object.error();
  ASSERT_TRUE(array) << array.error();
  const auto& a = object->steps[0];
  const auto& b = array->steps[0];
  // Ties the eleven fields together, so a position mapped to the wrong field in either form shows
  // up. A new step field has to be added to both sides.
  EXPECT_EQ(std::tie(a.type, a.id, a.section, a.label, a.gesture, a.x, a.y, a.x2, a.y2, a.waitMs, a.optional),
            std::tie(b.type, b.id, b.section, b.label, b.gesture, b.x, b.y, b.x2, b.y2, b.waitMs, b.optional));
  EXPECT_EQ(a.type, "Swipe");  // taken as written
  EXPECT_EQ(a.waitMs, UINT64_MAX);
}

// Each row pairs a faulty text with its exact error. The row with "Type" shows that keys are
// case-sensitive: the key is ignored as unknown and the step then lacks its type. The value 70000
// is refused because a u16 ends at 65535.
TEST(BatchManifest, RefusalsEndTheLoad) {
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {R"({"title": "x"})", "UI batch manifest requires steps"},
      {R"("steps")", "UI batch manifest requires steps"},
      {"42", "UI batch manifest requires steps"},
      {"\xEF\xBB\xBF[]", "parse UI batch manifest failed: expected value at line 1 column 1"},
      {R"({"steps": {}})", "invalid type: map, expected a sequence"},
      {R"([{"Type": "wait"}])", "missing field `type`"},
      {R"([{"type": "tap", "y": 70000}])", "invalid value: integer `70000`, expected u16"},
      {R"([{"type": "wait", "waitMs": -1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"type": "wait", "waitMs": "5"}])", "invalid type: string \"5\", expected u64"},
      {R"([{"type": "tap", "x": 1.5}])", "invalid type: floating point `1.5`, expected u16"},
      {R"([{"type": "capture", "label": 3}])", "invalid type: integer `3`, expected a string"},
      {R"([{"type": "wait", "optional": 1}])", "invalid type: integer `1`, expected a boolean"},
      {R"([["wait",null,null,null,null,null,null,null,null,null]])",
       "invalid length 10, expected struct HeadlessUiBatchStep with 11 elements"},
      {R"([["wait",null,null,null,null,null,null,null,null,null,null,null]])",
       "invalid length 12, expected fewer elements in array"},
      {R"([5])", "invalid type: integer `5`, expected struct HeadlessUiBatchStep"},
  };
  for (const auto& c : cases) {
    auto loaded = parse_ui_batch_manifest(c.text);
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error(), c.error) << c.text;
  }
  // Repeating a key is an error instead of the last value winning. The start of the message is
  // enough here, as more text may follow it.
  EXPECT_TRUE(parse_ui_batch_manifest(R"([{"type": "wait", "label": "a", "label": "b"}])")
                  .error()
                  .starts_with("duplicate field `label`"));
  EXPECT_TRUE(parse_ui_batch_manifest("[{").error().starts_with("parse UI batch manifest failed: "));
  // A syntax error must also tell the user where it is, so the position is looked for without
  // fixing the column.
  EXPECT_NE(parse_ui_batch_manifest("[{").error().find("line 1 column"), std::string::npos);
}

TEST(BatchManifest, ReadFailures) {
  const auto dir = ui_capture_service::testing::data_root() / "manifest_files";
  std::filesystem::create_directories(dir);
  // The byte E9 is an accented e in Latin-1. In UTF-8 it opens a three-byte sequence, and the
  // quote after it cannot continue one.
  std::ofstream(dir / "latin1.json", std::ios::binary) << "[{\"type\": \"wait\", \"label\": \"caf\xE9\"}]";
  EXPECT_EQ(load_ui_batch_manifest(dir / "latin1.json").error(),
            "read UI batch manifest failed: stream did not contain valid UTF-8");
  EXPECT_EQ(load_ui_batch_manifest(dir / "missing.json").error(),
            "read UI batch manifest failed: No such file or directory (os error 2)");
  // Whatever the path names, the load answers with its own prefix and never
  // waits unbounded: a folder, a FIFO without a writer, a file whose read
  // fails, a file larger than any manifest (sparse: it costs no disk).
  std::filesystem::create_directories(dir / "folder.json");
  EXPECT_EQ(load_ui_batch_manifest(dir / "folder.json").error(),
            "read UI batch manifest failed: Is a directory (os error 21)");
  // mkfifo fails if the name exists, so a pipe left by an earlier run is removed first.
  std::filesystem::remove(dir / "fifo.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  // The short wait replaces the default of 10 seconds, and the message repeats the limit that was
  // passed in.
  EXPECT_EQ(load_ui_batch_manifest(dir / "fifo.json", std::chrono::milliseconds(50)).error(),
            "read UI batch manifest failed: timed out after 50ms waiting for the pipe's writer");
  std::ofstream(dir / "large.json").close();
  // One byte over the limit of 4194304. The size alone must cause the refusal, so the content does
  // not matter.
  std::filesystem::resize_file(dir / "large.json", kMaxManifestBytes + 1);
  EXPECT_EQ(load_ui_batch_manifest(dir / "large.json").error(), "read UI batch manifest failed: file too large");
  // The limit itself is still allowed. The file is now zero bytes throughout, which pass as UTF-8,
  // so the error comes from the JSON parser and has the other prefix.
  std::filesystem::resize_file(dir / "large.json", kMaxManifestBytes);  // read, and then not JSON
  EXPECT_TRUE(load_ui_batch_manifest(dir / "large.json").error().starts_with("parse UI batch manifest failed: "));
  // Opening this file works, but its read starts at address 0, which is not mapped, so the failure
  // comes from the read and not from the open.
  EXPECT_EQ(load_ui_batch_manifest("/proc/self/mem").error(),
            "read UI batch manifest failed: Input/output error (os error 5)");
  if (::geteuid() != 0) {  // permissions do not stop root
    std::ofstream(dir / "locked.json") << "[]";
    std::filesystem::permissions(dir / "locked.json", std::filesystem::perms::none);
    EXPECT_EQ(load_ui_batch_manifest(dir / "locked.json").error(),
              "read UI batch manifest failed: Permission denied (os error 13)");
  }
}

// Expected names: a run of other characters becomes one underscore, a name with nothing usable
// left becomes "item", and the result is at most 64 characters. In the last row, 63 letters plus
// "_b" make 65, and the cut to 64 leaves the underscore at the end.
TEST(BatchNames, CleanedForFoldersAndFiles) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Main Menu / Settings", "Main_Menu_Settings"},
      {"_\xC3\xA9_\xE4\xB8\xBB", "item"},
      {"", "item"},
      {"home screen", "home_screen"},
      {std::string(70, 'k'), std::string(64, 'k')},
      {std::string(63, 'k') + " b", std::string(63, 'k') + "_"},  // cut after the trim
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_batch_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace dz::ui_batch
