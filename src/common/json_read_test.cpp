#include "common/json_read.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace dz::json_read {

TEST(JsonRead, ReaderTextsForEveryFoundKind) {
  struct Case {
    const char* json;
    std::string u8_text;
  };
  const std::vector<Case> cases = {
      {"256", "invalid value: integer `256`, expected u8"},
      {"-1", "invalid value: integer `-1`, expected u8"},
      {"1.0", "invalid type: floating point `1.0`, expected u8"},
      {"1e2", "invalid type: floating point `100.0`, expected u8"},
      {"1.5", "invalid type: floating point `1.5`, expected u8"},
      {"-0.0", "invalid type: floating point `-0.0`, expected u8"},
      {"1e20", "invalid type: floating point `100000000000000000000.0`, expected u8"},
      {"1e-7", "invalid type: floating point `0.0000001`, expected u8"},
      {"0.1", "invalid type: floating point `0.1`, expected u8"},
      {"123456789.125", "invalid type: floating point `123456789.125`, expected u8"},
      {"2.5e-3", "invalid type: floating point `0.0025`, expected u8"},
      {"\"x\"", "invalid type: string \"x\", expected u8"},
      {"\"a\\\"b\\\\c\\n\"", "invalid type: string \"a\\\"b\\\\c\\n\", expected u8"},
      // C1 controls (two bytes in UTF-8) are escaped like the C0 ones.
      {"\"x\\u0085\\u009f\\u0080\\u00a1\"", "invalid type: string \"x\\u{85}\\u{9f}\\u{80}\u00a1\", expected u8"},
      {"true", "invalid type: boolean `true`, expected u8"},
      {"null", "invalid type: null, expected u8"},
      {"[1]", "invalid type: sequence, expected u8"},
      {"{}", "invalid type: map, expected u8"},
  };
  for (const auto& c : cases) {
    auto v = read_int<uint8_t>(Json::parse(c.json));
    ASSERT_FALSE(v) << c.json;
    EXPECT_EQ(v.error(), c.u8_text);
  }
  EXPECT_EQ(*read_int<uint8_t>(Json::parse("255")), 255);
  EXPECT_EQ(*read_int<int8_t>(Json::parse("-128")), -128);
  EXPECT_EQ(read_int<int8_t>(Json::parse("128")).error(), "invalid value: integer `128`, expected i8");
  EXPECT_EQ(read_bool(Json(1)).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_bool(Json("true")).error(), "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(read_string(Json(nullptr)).error(), "invalid type: null, expected a string");
  EXPECT_EQ(invalid_length(25, "struct X with 26 elements"), "invalid length 25, expected struct X with 26 elements");
  EXPECT_EQ(missing_field("id"), "missing field `id`");
}

TEST(JsonRead, ListsReadEachElement) {
  auto list = read_list<uint8_t>(Json::parse("[2, 300]"), [](const Json& v) { return read_int<uint8_t>(v); });
  EXPECT_EQ(list.error(), "invalid value: integer `300`, expected u8");
  EXPECT_EQ(read_list<uint8_t>(Json(3), [](const Json& v) { return read_int<uint8_t>(v); }).error(),
            "invalid type: integer `3`, expected a sequence");
}

TEST(JsonRead, StrictParseRefusesDuplicateKeysAtAnyDepth) {
  EXPECT_EQ(parse_strict(R"({"a":1,"a":2})").error(), "duplicate field `a`");
  EXPECT_EQ(parse_strict(R"({"o":{"b":1,"b":1}})").error(), "duplicate field `b`");
  auto ok = parse_strict(R"({"b":[{"a":1},{"a":2}],"a":{"x":null}})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["b"][1]["a"], 2);
  EXPECT_EQ(ok->begin().key(), "b");  // member order kept
  // A record that reads only some keys refuses repeats of those alone.
  static constexpr std::string_view kRead[] = {"a"};
  EXPECT_EQ(parse_strict(R"({"a":1,"a":2})", kRead).error(), "duplicate field `a`");
  auto skipped = parse_strict(R"({"x":{"a":1,"a":2},"x":3,"a":true})", kRead);
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ((*skipped)["a"], true);
  auto bad = parse_strict("{\n  \"a\": }");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("line 2"), std::string::npos) << bad.error();
}

TEST(JsonRead, NestingDeeperThanTheLimitIsRefusedWithItsPlace) {
  const auto nested = [](size_t depth, std::string_view open, std::string_view close, std::string_view inner = "") {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  EXPECT_TRUE(parse_strict(nested(kMaxNesting, "[", "]")));
  EXPECT_TRUE(parse_strict(nested(kMaxNesting, R"({"a":)", "}", "0")));
  EXPECT_EQ(parse_strict(nested(kMaxNesting + 1, "[", "]")).error(), "recursion limit exceeded at line 1 column 513");
  // Brackets inside strings do not count towards the place; a deep skipped
  // value of a record is refused as well.
  const std::string quoted = R"({"s":"[[[{","x":)" + nested(kMaxNesting, "[", "]") + "}";
  static constexpr std::string_view kRead[] = {"s"};
  EXPECT_EQ(parse_strict(quoted, kRead).error(), "recursion limit exceeded at line 1 column 528");
  // A million levels are refused at once, not built.
  EXPECT_EQ(parse_strict(nested(1'000'000, "[", "]")).error(), "recursion limit exceeded at line 1 column 513");
}

TEST(JsonRead, LenientParseReadsLoneSurrogatesAsReplacementCharacters) {
  struct Case {
    const char* json;
    const char* value;  // the string read, as UTF-8
  };
  const Case cases[] = {
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("a\uDFFFb")", "a\xEF\xBF\xBD" "b"},
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // a lone one, then a pair
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, then plain letters
      {R"("\ud800\\")", "\xEF\xBF\xBD\\"},  // a lone one before a one-letter escape
  };
  for (const auto& c : cases) {
    auto read = parse_lenient(c.json);
    ASSERT_TRUE(read) << c.json << ": " << read.error();
    EXPECT_EQ(*read, Json(c.value)) << c.json;
  }
  EXPECT_FALSE(parse_strict(R"("\ud800")"));
  // Keys are read the same way; a repeated key keeps its last value, in its first place.
  auto object = parse_lenient(R"({"\udc00":1,"b":2,"\udc00":3})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(to_compact(*object), "{\"\xEF\xBF\xBD\":3,\"b\":2}");
  // Other faults keep the strict reader's texts and places.
  EXPECT_EQ(parse_lenient(R"(["\ud800", tru])").error(), parse_strict(R"(["\ufffd", tru])").error());
  std::string deep(kMaxNesting + 1, '[');
  deep += std::string(kMaxNesting + 1, ']');
  EXPECT_EQ(parse_lenient(deep).error(), "recursion limit exceeded at line 1 column 513");
}

}  // namespace dz::json_read

namespace dz::json_read {

// Keys "k{n}" that libstdc++'s std::hash puts into the first 64 slots of
// every power-of-two table of up to 2^16 slots, as a sender who wants a slow
// reader would choose them.
std::vector<uint64_t> keys_colliding_in_std_hash(size_t count) {
  std::vector<uint64_t> numbers;
  for (uint64_t n = 0; numbers.size() < count; ++n) {
    if ((std::hash<std::string>{}("k" + std::to_string(n)) & 0xFFC0) == 0) numbers.push_back(n);
  }
  return numbers;
}

// Objects on both sides of the width at which members are found through an
// index, and one of keys chosen to collide: member order, values in their
// places, and repeats as for a narrow one.
TEST(JsonRead, WideObjectsKeepOrderAndRepeatRules) {
  std::vector<std::vector<uint64_t>> key_sets;
  for (const uint64_t width : {3u, 15u, 16u, 17u, 40u, 1000u}) {
    // Keys in falling order, so that a reader sorting them would show.
    std::vector<uint64_t> falling;
    for (uint64_t i = 0; i < width; ++i) falling.push_back(width - i);
    key_sets.push_back(std::move(falling));
  }
  key_sets.push_back(keys_colliding_in_std_hash(2000));
  for (const auto& numbers : key_sets) {
    const size_t width = numbers.size();
    const std::string first_key = "k" + std::to_string(numbers.front());
    const std::string last_key = "k" + std::to_string(numbers.back());
    std::string members;
    for (size_t i = 0; i < width; ++i) {
      members += (i ? ",\"k" : "\"k") + std::to_string(numbers[i]) + "\":[" + std::to_string(i) + "]";
    }
    const std::string text = "{" + members + "}";
    auto strict = parse_strict(text);
    ASSERT_TRUE(strict) << width << ": " << strict.error();
    EXPECT_EQ(to_compact(*strict), text) << width;

    // The first key again, last: refused, or its last value in its first place.
    const std::string repeated = "{" + members + ",\"" + first_key + "\":\"last\"}";
    EXPECT_EQ(parse_strict(repeated).error(), "duplicate field `" + first_key + "`") << width;
    auto lenient = parse_lenient(repeated);
    ASSERT_TRUE(lenient) << width << ": " << lenient.error();
    EXPECT_EQ(lenient->size(), width);
    EXPECT_EQ(lenient->begin().key(), first_key);
    EXPECT_EQ(lenient->begin().value(), "last") << width;
    EXPECT_EQ((*lenient)[last_key], Json::array({width - 1})) << width;

    // Within a value a record skips, a repeat is taken the lenient way.
    static constexpr std::string_view kRead[] = {"a"};
    auto record = parse_strict("{\"skipped\":" + repeated + ",\"a\":1}", kRead);
    ASSERT_TRUE(record) << width << ": " << record.error();
    EXPECT_EQ((*record)["skipped"], *lenient) << width;
  }
}

}  // namespace dz::json_read
