/*
 * Pins the JSON forms of the minutes records: what the readers accept, the wording of their
 * errors, and the exact text the writers produce. Most refusals go through one helper, which folds
 * parsing and reading into a single string, so a table row needs only an input and the expected
 * text. Objects are matched by key and arrays by position, and both forms are exercised. The
 * session tests start from a filled or a default session and compare whole records or whole texts,
 * so a renamed, reordered or dropped field shows up here.
 */
#include <gtest/gtest.h>

#include "ai_minutes_service/minutes_records.hpp"
#include "common/json_read.hpp"
#include "support/ai_minutes/test_support.hpp"

namespace dz::ai_minutes {
namespace {

using testing::full_session;

// Runs the strict parse, then the reader, and flattens the outcome: the first stage that fails
// supplies the text, and "ok" means both succeeded. It is a template because the readers return
// different record types. An expected error may therefore come from either stage.
template <class Reader>
std::string read_error(Reader reader, std::string_view text) {
  auto json = json_read::parse_strict(text);
  if (!json) return json.error();
  auto read = reader(*json);
  return read ? std::string("ok") : read.error();
}

// Leaves out `confidence`, so its "ok" row also shows that the object form may omit that field.
constexpr std::string_view kSegment =
    R"({"startMs":1,"endMs":2,"speakerId":"s1","speakerName":"","text":"hi"})";

// The rows fix some easily lost leniencies and refusals. A start later than the end is accepted,
// unknown keys are skipped however deep, and keys match by exact case, so `StartMs` does not stand
// in for `startMs`. A whole number written as 1500.0 is still refused. An array must hold all six
// values, with null filling the place of an absent confidence.
TEST(MinutesRecords, SegmentReadingRules) {
  struct Case {
    std::string_view json;
    std::string_view expected;  // "ok" or the start of the error text
  };
  const Case cases[] = {
      {kSegment, "ok"},
      {R"({"startMs":18446744073709551615,"endMs":0,"speakerId":"","speakerName":"","text":""})", "ok"},
      {R"({"startMs":1500.0,"endMs":2,"speakerId":"s","speakerName":"","text":""})",
       "invalid type: floating point `1500.0`, expected u64"},
      {R"({"startMs":-1,"endMs":2,"speakerId":"s","speakerName":"","text":""})", "invalid value: integer `-1`"},
      {R"({"startMs":"15","endMs":2,"speakerId":"s","speakerName":"","text":""})", "invalid type: string \"15\""},
      {R"({"startMs":1,"endMs":2,"speakerId":"s","text":""})", "missing field `speakerName`"},
      {R"({"start_ms":1,"StartMs":1,"endMs":2,"speakerId":"s","speakerName":"","text":""})", "missing field `startMs`"},
      {R"({"startMs":1,"endMs":2,"speakerId":"s","speakerName":"","text":"a","text":"b"})", "duplicate field `text`"},
      {R"({"x":{"deep":[1,{"y":null}]},"startMs":1,"endMs":2,"speakerId":"s","speakerName":"","text":""})", "ok"},
      {R"({"startMs":1,"endMs":2,"speakerId":"s","speakerName":"","text":"","confidence":"0.5"})",
       "invalid type: string \"0.5\", expected f32"},
      {R"([1,2,"s","","t"])", "invalid length 5, expected struct AiTranscriptSegment with 6 elements"},
      {R"([1,2,"s","","t",null])", "ok"},
      {R"([1,2,"s","","t",null,7])", "invalid length 7"},
      {R"(5)", "invalid type: integer `5`, expected struct AiTranscriptSegment"},
  };
  // Comparing the start lets a row stop before the part of the message it does not care about.
  for (const auto& c : cases) {
    EXPECT_TRUE(read_error(read_transcript_segment, c.json).starts_with(c.expected))
        << c.json << " -> " << read_error(read_transcript_segment, c.json);
  }
}

// A summary without `risks` is refused, while an action item needs just its task; yet the array
// form of an action item still demands four elements.
TEST(MinutesRecords, SummaryAndActionItemRules) {
  EXPECT_EQ(read_error(read_summary, R"({"title":"t","detectedScene":"","summary":[],"decisions":[],"actionItems":[]})"),
            "missing field `risks`");
  // With every field absent, the error names `title`.
  EXPECT_EQ(read_error(read_summary, R"({})"), "missing field `title`");
  EXPECT_TRUE(read_error(read_summary, R"({"title":"t","detectedScene":"","summary":"one","decisions":[],"risks":[],"actionItems":[]})")
                  .starts_with("invalid type: string \"one\", expected a sequence"));
  EXPECT_EQ(read_error(read_summary, R"(["t"])"), "invalid length 1, expected struct AiSummary with 6 elements");
  EXPECT_EQ(read_error(read_action_item, R"({"task":"x"})"), "ok");
  EXPECT_TRUE(read_error(read_action_item, R"({"task":"x","due":20240101})").starts_with("invalid type: integer"));
  EXPECT_EQ(read_error(read_action_item, R"([])"), "invalid length 0, expected struct AiActionItem with 4 elements");

  auto item = read_action_item(Json::parse(R"({"task":"x","owner":null,"due":"2024-01-01"})"));
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->owner);
  EXPECT_EQ(item->due, "2024-01-01");
  // An absent confidence and a null owner are both written as null, so a written item carries all
  // four keys.
  EXPECT_EQ(to_compact(to_json(*item)), R"({"task":"x","owner":null,"due":"2024-01-01","confidence":null})");
}

// Digits are the shortest that identify the 32-bit value: 0.1 stays 0.1 rather than the longer
// digits of its widened double. 1e39 lies beyond the largest finite float, about 3.4028235e38, so
// it reads without error but is written as null, just like a missing number. Whole values keep a
// trailing ".0".
TEST(MinutesRecords, FloatsAreWrittenShortestAndNonFiniteAsNull) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1", "1.0"}, {"0.9", "0.9"}, {"1e39", "null"}, {"-1e39", "null"}, {"null", "null"},
      {"0.1", "0.1"}, {"-2.5", "-2.5"}, {"3.4028235e38", "3.4028235e+38"}, {"100", "100.0"},
  };
  for (const auto& [given, written] : cases) {
    auto read = read_optional_f32(Json::parse(given));
    // Checks that reading succeeded, not that a number is present; the null row passes here too.
    ASSERT_TRUE(read) << given;
    EXPECT_EQ(to_compact(f32_json(*read)), written) << given;
  }
}

TEST(MinutesRecords, SessionRoundTripsInBothForms) {
  const AiMinutesSession s = full_session();
  for (const std::string& text : {session_file_text(s), session_compact_text(s)}) {
    auto json = json_read::parse_strict(text);
    ASSERT_TRUE(json) << json.error();
    auto back = read_session(*json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
  }
  // Quotes and control characters are escaped, while the Chinese characters stay as they are.
  EXPECT_NE(session_compact_text(s).find(R"("title":"周会 \"q\"\n\t\u0001")"), std::string::npos);
  // The array form: the 18 values in key order.
  const Json object = to_json(s);
  // This works because iterating the object yields its keys in the order they were written; a
  // sorted object would put values in the wrong positions.
  Json array = Json::array();
  for (const auto& [key, value] : object.items()) array.push_back(value);
  auto from_array = read_session(array);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, s);
  // Drops `updatedAt`, the last key, leaving 17 values.
  array.erase(array.size() - 1);
  EXPECT_EQ(read_session(array).error(), "invalid length 17, expected struct AiMinutesSession with 18 elements");
  EXPECT_EQ(read_session(Json("x")).error(), "invalid type: string \"x\", expected struct AiMinutesSession");
}

TEST(MinutesRecords, NewSessionFileForm) {
  AiMinutesSession s;
  s.id = "aim_5";
  s.createdAt = s.updatedAt = "5";
  s.status = "draft";
  const std::string text = session_file_text(s);
  EXPECT_TRUE(text.starts_with("{\n  \"id\": \"aim_5\",\n"));
  // Two braces and 18 fields make 20 lines, hence 19 line breaks with none after the closing
  // brace. An empty transcript must stay on one line for this count to hold.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 19);
  EXPECT_NE(text.find("\n  \"transcript\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"summary\": null,\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n}"));
  // Fixes the order of all 18 keys and shows that unset optionals are written as null, not
  // omitted.
  EXPECT_EQ(session_compact_text(s),
            R"({"id":"aim_5","title":"","source":"","scene":"","mode":"","status":"draft","localDir":"",)"
            R"("audioPath":null,"sampleRate":null,"channels":null,"durationMs":null,"sizeBytes":null,"lastError":null,)"
            R"("cloudJobId":null,"transcript":[],"summary":null,"createdAt":"5","updatedAt":"5"})");
}

// Changes one field of a valid session at a time, so the error can have no other cause.
TEST(MinutesRecords, SessionFieldTypes) {
  Json base = to_json(full_session());
  struct Case {
    const char* key;
    Json value;
    // Separates an absent key from a null one: a null transcript is a wrong type, an absent one a
    // missing field. `value` is ignored when this is set.
    bool erase;
    std::string_view expected;
  };
  // 65536 is one more than a u16 can hold, and must be refused rather than wrap to 0.
  const Case cases[] = {
      {"createdAt", 5, false, "invalid type: integer `5`, expected a string"},
      {"transcript", nullptr, false, "invalid type: null, expected a sequence"},
      {"transcript", nullptr, true, "missing field `transcript`"},
      {"durationMs", 1.5, false, "invalid type: floating point `1.5`"},
      {"durationMs", -1, false, "invalid value: integer `-1`"},
      {"channels", 65536, false, "invalid value: integer `65536`, expected u16"},
      {"durationMs", nullptr, false, "ok"},
      {"summary", nullptr, true, "ok"},
  };
  for (const auto& c : cases) {
    // A fresh copy keeps one row's change from reaching the next.
    Json json = base;
    if (c.erase) json.erase(c.key);
    else json[c.key] = c.value;
    auto read = read_session(json);
    EXPECT_TRUE((read ? std::string("ok") : read.error()).starts_with(c.expected)) << c.key;
  }
}

}  // namespace
}  // namespace dz::ai_minutes
