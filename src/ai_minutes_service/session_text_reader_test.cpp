#include <gtest/gtest.h>

#include <functional>

#include "ai_minutes_service/session_file_compactor.hpp"
#include "ai_minutes_service/session_quick_reader.hpp"
#include "ai_minutes_service/session_text_reader.hpp"
#include "common/json_read.hpp"
#include "common/utf8.hpp"
#include "support/ai_minutes/test_support.hpp"

namespace dz::ai_minutes {
namespace {

using namespace testing;

// The reading through a document: the strict parse, then the record readers.
Result<AiMinutesSession> document_reading(std::string_view text) {
  auto json = json_read::parse_strict(text);
  if (!json) return Err(std::move(json.error()));
  return read_session(*json);
}

// A session file read through a document, the encoding and the byte-order
// mark checked first.
Result<AiMinutesSession> document_file_reading(std::string_view text) {
  if (!utf8::is_valid(text)) {
    return Err(std::string("read AI minutes session failed: stream did not contain valid UTF-8"));
  }
  if (text.starts_with("\xEF\xBB\xBF")) {
    return Err(std::string("parse AI minutes session failed: expected value at line 1 column 1"));
  }
  auto read = document_reading(text);
  if (!read) return Err("parse AI minutes session failed: " + read.error());
  return read;
}

Json values_of(const Json& object) {
  Json out = Json::array();
  for (const auto& [key, value] : object.items()) out.push_back(value);
  return out;
}

// The array form: the session's values in key order, and with `nested` its
// segments, summary and action items too.
Json array_form(Json session, bool nested) {
  if (nested) {
    for (auto& segment : session["transcript"]) segment = values_of(segment);
    for (auto& item : session["summary"]["actionItems"]) item = values_of(item);
    session["summary"] = values_of(session["summary"]);
  }
  return values_of(session);
}

// Every value of a document with its place.
void places(const Json& value, const Json::json_pointer& at, std::vector<Json::json_pointer>& out) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      out.push_back(at / key);
      places(member, at / key, out);
    }
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) {
      out.push_back(at / i);
      places(value[i], at / i, out);
    }
  }
}

// Documents one change away from `base`: each value replaced by values of
// every kind, each member or element removed, each container given one more.
void changed_documents(const Json& base, std::vector<std::string>& out) {
  const Json others[] = {nullptr, true, 5, -1, 1.5, 65536, 4294967296ull, "x", Json::array(), Json::object(),
                         Json::parse(R"([1])"), Json::parse(R"({"a":{"b":[null]}})")};
  std::vector<Json::json_pointer> all{Json::json_pointer()};
  places(base, Json::json_pointer(), all);
  for (const auto& at : all) {
    if (!at.empty()) {
      for (const auto& other : others) {
        Json doc = base;
        doc[at] = other;
        out.push_back(doc.dump());
      }
      Json doc = base;
      Json& parent = doc[at.parent_pointer()];
      if (parent.is_object()) parent.erase(at.back());
      else parent.erase(std::stoul(at.back()));
      out.push_back(doc.dump());
    }
    if (const Json& container = base[at]; container.is_structured()) {
      Json doc = base;
      if (container.is_object()) doc[at]["zz"] = Json::parse(R"([1,{"q":null}])");
      else doc[at].push_back(7);
      out.push_back(doc.dump());
    }
  }
}

std::string replaced(std::string text, std::string_view what, std::string_view with) {
  const size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

struct Fixtures {
  std::vector<std::string> generated;  // documents changed by rule, and cuts
  std::vector<std::string> by_hand;    // encodings, marks, repeats, numbers
};

Fixtures fixtures() {
  const Json object = to_json(full_session());
  const std::string compact = session_compact_text(full_session());
  const std::string pretty = session_file_text(full_session());
  std::vector<std::string> out{compact, pretty, array_form(object, false).dump(), to_pretty(array_form(object, true))};

  for (const Json& base : {object, array_form(object, false), array_form(object, true)}) changed_documents(base, out);
  // Cut anywhere.
  for (const std::string* whole : {&compact, &pretty}) {
    for (size_t n = 0; n < whole->size(); ++n) out.push_back(whole->substr(0, n));
  }
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  const std::string texts[] = {
      "", "null", "5", "\"x\"", "true", "[]", "{}", " ", compact + " \r\n\t", compact + "x", compact + "{}",
      // Keys given twice, known or not, at any depth.
      replaced(compact, "{", R"({"id":"dup",)"),
      replaced(compact, R"({"startMs")", R"({"text":"d","startMs")"),
      replaced(compact, "{", R"({"u":1,"u":2,)"),
      replaced(compact, "{", R"({"u":{"k":1,"k":2},)"),
      replaced(compact, "{", R"({"u":[{"k":1},{"k":2}],"StartMs":1,"start_ms":2,)"),
      replaced(compact, "{", R"({"u":)" + deep + ","),
      replaced(compact, "{", R"({"u":)" + deep.substr(0, 4000) + ","),
      // Numbers at the edges of their kinds.
      replaced(compact, R"("startMs":5)", R"("startMs":-0)"),
      replaced(compact, R"("startMs":5)", R"("startMs":1e2)"),
      replaced(compact, R"("startMs":5)", R"("startMs":18446744073709551616)"),
      replaced(compact, R"("startMs":5)", R"("startMs":1E400)"),
      replaced(compact, R"("startMs":5)", R"("startMs":05)"),
      replaced(compact, R"("confidence":0.75)", R"("confidence":1e39)"),
      replaced(compact, R"("confidence":0.75)", R"("confidence":-1e39)"),
      replaced(compact, R"("confidence":0.75)", R"("confidence":-3)"),
      replaced(compact, R"("confidence":0.75)", R"("confidence":18446744073709551615)"),
      replaced(compact, R"("channels":2)", R"("channels":65535)"),
      replaced(compact, R"("sampleRate":48000)", R"("sampleRate":4294967295)"),
      // Escapes and encodings.
      replaced(compact, R"("spk")", R"("\u00e9\ud83d\ude00\/")"),
      replaced(compact, R"("spk")", R"("\ud800")"),
      replaced(compact, R"("spk")", R"("\x")"),
      replaced(compact, R"("spk")", "\"s\x01k\""),
      replaced(compact, R"("spk")", "\"s\xFFk\""),
      replaced(compact, R"("spk")", "\"s\xE4\xBDk\""),
      replaced(compact, R"("speakerId")", "\"speaker\xC3\x28Id\""),
      replaced(compact, "{", "{\xFF"),
      replaced(compact, "{", "{\"u\":tru,") + "\xFF",
      "\xEF\xBB\xBF" + compact,
      "\xEF\xBB\xBF" + compact + "\xFF",
      // The parser ends the text at a NUL byte; what follows it is not read.
      compact + std::string("\0 x", 3),
      compact + std::string("\0\xFF", 2),
  };
  return {std::move(out), {std::begin(texts), std::end(texts)}};
}

std::string answer(const Result<AiMinutesSession>& read) {
  return read ? "ok " + session_compact_text(*read) : "error " + read.error();
}

// The reader straight from the text and the reader through a document agree,
// record for record and text for text, on valid and broken files of both forms.
TEST(SessionTextReader, AgreesWithTheDocumentReader) {
  DataFolder data;
  const auto file = data.dir() / "session.json";
  SessionReadRoom room;  // one room for every text, as a listing uses it
  int mismatches = 0;
  size_t accepted = 0;
  const auto compare = [&](const std::string& text, const std::string& direct, const std::string& document) {
    if (direct == document) return;
    if (++mismatches > 5) return;  // the first few tell enough
    ADD_FAILURE() << text.substr(0, 300) << "\n  direct:   " << direct << "\n  document: " << document;
  };
  const Fixtures all = fixtures();
  size_t count = 0;
  for (const auto* texts : {&all.generated, &all.by_hand}) {
    for (const std::string& text : *texts) {
      ++count;
      const std::string document = answer(document_reading(text));
      accepted += document.starts_with("ok ");
      if (utf8::is_valid(text)) {
        compare(text, answer(parse_session_text(text, room)), document);
      } else if (text.find('\0') == std::string::npos) {
        EXPECT_FALSE(parse_session_text(text, room)) << "a text that is not UTF-8 is not read to its end";
      }
    }
  }
  // Through a file, where the encoding and the mark are checked as well.
  for (const std::string& text : all.by_hand) {
    write_file(file, text);
    compare(text, answer(read_session_file(file, room)), answer(document_file_reading(text)));
  }
  EXPECT_EQ(mismatches, 0);
  // The fixtures hold both outcomes in number.
  EXPECT_GT(accepted, 50u);
  EXPECT_GT(count - accepted, 1000u);
}

// The quick reader takes a part of what the strict reader takes, and reads
// it to the same record: on every fixture it either answers nothing or what
// the document reading answers.
TEST(SessionQuickReader, ReadsOnlyWhatTheStrictReaderReadsAlike) {
  const Fixtures all = fixtures();
  const AiMinutesSession s = full_session();
  std::vector<std::string> more{
      // The keys in another order, escapes of every kind, an integer confidence.
      R"({"updatedAt":"2","createdAt":"1","summary":null,"transcript":[{"confidence":1,"text":"a\"\\\/\b\f\n\r\t\u00e9\u4e2d\u0000","speakerName":"","speakerId":"","endMs":0,"startMs":0}],)"
      R"("cloudJobId":null,"lastError":null,"sizeBytes":null,"durationMs":null,"channels":null,"sampleRate":null,"audioPath":null,)"
      R"("localDir":"d","status":"s","mode":"m","scene":"c","source":"o","title":"t","id":"aim_2"})",
      replaced(session_compact_text(s), R"("confidence":0.75)", R"("confidence":0.1e1)"),
      replaced(session_compact_text(s), R"("confidence":0.75)", R"("confidence":3.4028235677973366e38)"),
      replaced(session_compact_text(s), R"("confidence":0.75)", R"("confidence":7E-46)"),
      replaced(session_compact_text(s), R"("confidence":0.75)", R"("confidence":0)"),
      replaced(session_compact_text(s), R"("channels":2)", R"("channels":65536)"),
  };
  std::vector<AiTranscriptSegment> room;
  size_t quick = 0;
  int mismatches = 0;
  const std::vector<std::string>* lists[] = {&all.generated, &all.by_hand, &more};
  for (const std::vector<std::string>* texts : lists) {
    for (const std::string& text : *texts) {
      auto read = read_session_quick(text, room);
      if (!read) continue;
      ++quick;
      const std::string document = answer(document_reading(text));
      if (document != "ok " + session_compact_text(*read) && ++mismatches <= 5) {
        ADD_FAILURE() << text.substr(0, 300) << "\n  quick:    " << session_compact_text(*read) << "\n  document: " << document;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The forms the program writes are read quickly.
  for (const std::string& text : {session_file_text(s), session_compact_text(s), std::string(more[0])}) {
    auto read = read_session_quick(text, room);
    ASSERT_TRUE(read) << text;
    if (text != more[0]) {
      EXPECT_EQ(*read, s);
    }
  }
  EXPECT_GT(quick, 20u);
}

// The copy straight from a file's text gives what writing its record gives,
// or nothing: on every fixture, and on the writer's own forms (which it always
// copies) of records with escapes, control characters, negative and whole
// confidences and no summary.
TEST(SessionFileCompactor, CopiesOnlyWhatTheRecordWritesAlike) {
  const Fixtures all = fixtures();
  AiMinutesSession plain = full_session();
  plain.summary.reset();
  plain.title = "\x7f\x1f\b/\\ \xE2\x80\xA8";
  plain.transcript.push_back({1, 2, "s\"", "\r", "\u4e2d\u6587", -0.5f});
  plain.transcript.push_back({3, 4, "", "", "", 2.0f});
  plain.transcript.push_back({3, 4, "", "", "", 1e-7f});
  std::vector<std::string> more{
      session_file_text(plain), session_compact_text(plain),
      replaced(session_compact_text(plain), R"("confidence":-0.5)", R"("confidence":-0.50)"),
      replaced(session_compact_text(plain), R"("confidence":2.0)", R"("confidence":2)"),
      replaced(session_compact_text(plain), R"("confidence":2.0)", R"("confidence":2e0)"),
      replaced(session_compact_text(plain), R"("confidence":2.0)", R"("confidence":1.00000001e0)"),
      replaced(session_compact_text(plain), R"(\r)", R"(\u000d)"),
      replaced(session_compact_text(plain), R"(\u001f)", R"(\u001F)"),
      replaced(session_compact_text(plain), R"("speakerId":"s\"")", R"("speakerId":"s\/")"),
      replaced(session_compact_text(plain), R"("id":"aim_1")", R"("id":"aim\u005f1")"),
      replaced(session_compact_text(plain), R"("status":"completed")", R"("status":"uploading")"),
  };
  std::string out;
  SessionFacts facts;
  size_t copied = 0;
  int mismatches = 0;
  const std::vector<std::string>* lists[] = {&all.generated, &all.by_hand, &more};
  for (const std::vector<std::string>* texts : lists) {
    for (const std::string& text : *texts) {
      if (!compact_session_file(text, out, facts)) continue;
      ++copied;
      const std::string document = answer(document_reading(text));
      if (document != "ok " + out && ++mismatches <= 5) {
        ADD_FAILURE() << text.substr(0, 300) << "\n  copied:   " << out << "\n  document: " << document;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  for (const AiMinutesSession& s : {full_session(), plain}) {
    for (const std::string& text : {session_file_text(s), session_compact_text(s)}) {
      ASSERT_TRUE(compact_session_file(text, out, facts)) << text;
      EXPECT_EQ(out, session_compact_text(s));
      EXPECT_EQ(facts.id, s.id);
      EXPECT_EQ(facts.source, s.source);
      EXPECT_EQ(facts.status, s.status);
      EXPECT_EQ(facts.updatedAt, s.updatedAt);
      EXPECT_EQ(updated_at_at_end(text), s.updatedAt);
    }
  }
  // Forms the writer does not write are left to the readers.
  for (size_t i = 2; i < more.size() - 1; ++i) {
    EXPECT_FALSE(compact_session_file(more[i], out, facts)) << more[i];
  }
  EXPECT_TRUE(compact_session_file(more.back(), out, facts));
  EXPECT_EQ(facts.status, "uploading");
}

TEST(SessionTextReader, ReadsEachFormWhole) {
  const AiMinutesSession s = full_session();
  for (const std::string& text : {session_file_text(s), session_compact_text(s), array_form(to_json(s), true).dump()}) {
    auto read = parse_session_text(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, s);
  }
  Json short_array = array_form(to_json(s), false);
  short_array.erase(17);
  EXPECT_EQ(parse_session_text(short_array.dump()).error(),
            "invalid length 17, expected struct AiMinutesSession with 18 elements");
}

}  // namespace
}  // namespace dz::ai_minutes
