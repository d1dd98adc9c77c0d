#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/json_cursor.hpp"

namespace dz {
namespace {

// Writes `value` through the writer, walking it as a record writer would.
void write(JsonWriter& w, const Json& value) {
  if (value.is_object()) {
    w.begin_object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      w.key(it.key());
      write(w, it.value());
    }
    w.end_object();
  } else if (value.is_array()) {
    w.begin_array();
    for (const auto& element : value) write(w, element);
    w.end_array();
  } else if (value.is_string()) {
    w.string(value.get_ref<const std::string&>());
  } else if (value.is_boolean()) {
    w.boolean(value.get<bool>());
  } else if (value.is_number_unsigned()) {
    w.number(value.get<uint64_t>());
  } else if (value.is_number_integer()) {
    w.number(value.get<int64_t>());
  } else if (value.is_number_float()) {
    w.number(value.get<double>());
  } else {
    w.null();
  }
}

std::string written(const Json& value, JsonWriter::Form form) {
  std::string out;
  JsonWriter w(out, form);
  write(w, value);
  return out;
}

// Both forms are byte for byte what the JSON library writes: escapes, UTF-8
// kept, invalid UTF-8 replaced, numbers, empty and nested containers.
TEST(JsonWriter, WritesWhatTheLibraryWrites) {
  const Json values[] = {
      Json::parse(R"({"a":[],"b":{},"c":[{},[],[1,[2,{"d":null}]]],"e":{"f":{"g":[true,false]}}})"),
      Json::array(),
      Json::object(),
      Json("周会 \"q\"\\ \n\t\b\f\r\x01\x1f\x7f/ é \xE2\x80\xA8"),
      Json(std::string("bad \xFF\xC3 utf8 \xE4\xBD")),
      Json(std::string("nul \0 inside", 12)),
      Json::parse(R"([0, -1, 18446744073709551615, -9223372036854775808, 0.5, -0.0, 1.0, 1e-05, 1e+300, 123456789012345680.0, 0.1])"),
      Json(std::nan("")),
      Json::parse(R"({"k":"v","n":[1,2,3],"o":{"p":"q"}})"),
  };
  for (const Json& value : values) {
    EXPECT_EQ(written(value, JsonWriter::Form::Compact), to_compact(value)) << to_compact(value);
    EXPECT_EQ(written(value, JsonWriter::Form::Pretty), to_pretty(value)) << to_compact(value);
  }
}

// A float is written as its shortest decimal, laid out as the library lays
// out the double of that decimal (what the records' f32 form holds).
TEST(JsonWriter, FloatsAsTheirShortestDecimal) {
  const auto library = [](float f) {
    char buffer[64];
    const auto done = std::to_chars(buffer, buffer + sizeof buffer, f);
    *done.ptr = '\0';
    return to_compact(Json(std::strtod(buffer, nullptr)));
  };
  std::mt19937 random(49);
  std::vector<float> floats{0.0f, -0.0f, 1.0f, 0.75f, 0.9f, 1e-5f, 1e-4f, 123456.0f, 1e15f, 1e16f, 3.4028235e38f,
                            1.17549435e-38f, 1e-45f, -2.5f, 0.1f, 100.0f};
  for (int i = 0; i < 200000; ++i) {
    uint32_t bits = random();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (std::isfinite(f)) floats.push_back(f);
    floats.push_back(static_cast<float>(random() % 1000000) / 1000.0f);
  }
  int mismatches = 0;
  for (float f : floats) {
    std::string out;
    JsonWriter(out).f32(f);
    if (out != library(f) && ++mismatches <= 5) ADD_FAILURE() << out << " vs " << library(f);
  }
  EXPECT_EQ(mismatches, 0);
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  w.f32(std::nullopt);
  w.f32(INFINITY);
  w.f32(NAN);
  w.end_array();
  EXPECT_EQ(out, "[null,null,null]");
}

TEST(JsonText, TellsJsonFromOtherText) {
  for (const char* text : {"null", " 1 ", "-0.5e+3", "\"周\\u00e9\\ud800\"", "[]", "{}", "[1,[2,{\"a\":{}}],\"x\"]",
                           "{\"a\":1,\"b\":[true,false,null]}", "\t\r\n[ 1 , 2 ]\n"}) {
    EXPECT_TRUE(is_json_text(text)) << text;
  }
  for (const char* text : {"", " ", "nul", "01", "1.", "-", "1e", "[1,]", "[,1]", "{\"a\"}", "{\"a\":}", "{a:1}",
                           "{\"a\":1,}", "[1 2]", "1 2", "[", "]", "{\"a\":1]", "[1}", "\"open", "\"\\x\"", "\"\\u12\"",
                           "\"tab\tin\"", "\"\xC3\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xC0\xAF\"",
                           "{\"a\":1});alert(1", "alert(1)", "true false"}) {
    EXPECT_FALSE(is_json_text(text)) << text;
  }
  // Deep nesting is walked without recursion.
  EXPECT_TRUE(is_json_text(std::string(100000, '[') + std::string(100000, ']')));
  EXPECT_FALSE(is_json_text(std::string(100000, '[') + std::string(99999, ']')));
}

// A string's run ends at its first byte that is not valid UTF-8 text of a
// JSON string, wherever that byte stands in a run of CJK text (checked four
// characters at a time) or of ASCII (checked a word at a time): at its start,
// inside a group, or in the last bytes, with more text after it or none.
TEST(JsonText, StringRunEndsAtTheFirstFault) {
  const std::string cjk = "\xE4\xB8\xAD";  // 中
  const std::vector<std::string> valid = {"a", "\xC3\xA9", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEF\xBF\xBF",
                                          "\xEE\x80\x80", "\xF0\x9D\x84\x9E", cjk};
  const std::vector<std::string> faulty = {"\xED\xA0\x80", "\xE0\x80\x80", "\xC0\xAF", "\xE4\xB8" "A", "\xE4" "AA",
                                           "\x80", "\xF8", "\xE4\xB8\xC0", "\xE4\xC0\xAD", "\"", "\\", "\x1F"};
  for (const std::string& unit : {cjk, std::string("a")}) {
    for (size_t before = 0; before <= 17; ++before) {
      for (size_t after = 0; after <= 6; ++after) {
        std::string head;
        for (size_t i = 0; i < before; ++i) head += unit;
        std::string tail;
        for (size_t i = 0; i < after; ++i) tail += unit;
        for (const auto& piece : valid) {
          const std::string text = head + piece + tail + "\"";
          EXPECT_EQ(json_string_run(text, 0), text.size() - 1) << before << " " << after;
        }
        for (const auto& piece : faulty) {
          const std::string text = head + piece + tail + "\"";
          EXPECT_EQ(json_string_run(text, 0), head.size()) << before << " " << after;
        }
        // Cut short: a lead byte and one continuation as the text's end.
        const std::string cut = head + "\xE4\xB8";
        EXPECT_EQ(json_string_run(cut, 0), head.size()) << before;
      }
    }
  }
  // A long run of CJK text, with and without a surrogate deep inside it.
  std::string run;
  for (int i = 0; i < 10000; ++i) run += cjk;
  EXPECT_TRUE(is_json_text("\"" + run + "\""));
  EXPECT_FALSE(is_json_text("\"" + run.substr(0, 14997) + "\xED\xA0\x80" + run.substr(15000) + "\""));
}

}  // namespace
}  // namespace dz
