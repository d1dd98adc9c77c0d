/*
 * Feeds literal message texts, answers and URLs to the bridge's GTK-free functions and compares
 * the exact values, error texts and scripts that come back. No web view or host runs here, and the
 * tests share no state, so each stands alone and their order does not matter. Messages are
 * followed from the posted text to either a parsed call or a refusal, and one test carries a
 * refusal on into the script that answers it. Results that may fail are asserted before they are
 * dereferenced, because reading the value of a failed parse is undefined behavior.
 */
#include "platform/desktop/webview_bridge.hpp"

#include <chrono>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

#include "common/json_read.hpp"

namespace dz::platform {
namespace {

using json_read::kMaxNesting;

TEST(WebviewBridge, ParsesTheCallKinds) {
  auto invoke = parse_bridge_message(R"({"kind":"invoke","id":7,"cmd":"get_status","args":{"target":1}})");
  ASSERT_TRUE(invoke) << invoke.error().error;
  EXPECT_EQ(invoke->kind, BridgeKind::Invoke);
  EXPECT_EQ(invoke->id, 7);
  EXPECT_EQ(invoke->cmd, "get_status");
  EXPECT_EQ(invoke->args, Json::parse(R"({"target":1})"));

  // A call without a load is still accepted and reads as the empty text, which reply_script then
  // leaves out of its answer.
  EXPECT_EQ(invoke->load, "");

  // Ids may be texts as well as integers, and an invoke without args gets an empty object rather
  // than null, so a command can look up members without checking first.
  auto no_args = parse_bridge_message(R"({"kind":"invoke","id":"a","cmd":"get_log_dir","load":"L1"})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args, Json::object());
  EXPECT_EQ(no_args->load, "L1");

  auto dialog = parse_bridge_message(R"({"kind":"dialog","id":2,"op":"open","options":{"title":"t"}})");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->kind, BridgeKind::Dialog);
  EXPECT_EQ(dialog->op, "open");
  EXPECT_EQ(dialog->options["title"], "t");

  auto secret = parse_bridge_message(R"({"kind":"credential","id":3,"op":"set","name":"dezizovav.authToken","value":"x"})");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->kind, BridgeKind::Credential);
  EXPECT_EQ(secret->value, "x");
}

// One bad label costs only itself, never the message. Here paste is a number, reload is not an
// editing item, selectAll is empty and delete has 129 bytes, one over the limit, so only cut and
// copy stay.
TEST(WebviewBridge, MenuLabelsKeepOnlyTheEditingItemsGivenAsShortTexts) {
  auto menu = parse_bridge_message(
      R"({"kind":"menu","id":4,"labels":{"cut":"Ausschneiden","copy":"Kopieren","paste":7,"reload":"Neu laden",)"
      R"("selectAll":"","delete":")" + std::string(kMaxMenuLabelBytes + 1, 'x') + R"("}})");
  ASSERT_TRUE(menu) << menu.error().error;
  EXPECT_EQ(menu->kind, BridgeKind::Menu);
  // The comparator has to be std::less<> as in BridgeMessage::labels, since maps with different
  // comparators are different types and do not compare.
  const std::map<std::string, std::string, std::less<>> kept{{"cut", "Ausschneiden"}, {"copy", "Kopieren"}};
  EXPECT_EQ(menu->labels, kept);

  // Labels that are not an object fail the whole message, unlike a single bad label, but the id
  // survives so that the page's call can be settled.
  auto no_labels = parse_bridge_message(R"({"kind":"menu","id":5,"labels":["cut"]})");
  ASSERT_FALSE(no_labels);
  EXPECT_EQ(no_labels.error().error, "bridge message without labels");
  EXPECT_EQ(no_labels.error().id, 5);

  auto work = parse_bridge_message(R"({"kind":"work","id":6})");
  ASSERT_TRUE(work);
  EXPECT_EQ(work->kind, BridgeKind::Work);

  for (const char* op : {"read", "dismiss"}) {
    auto held = parse_bridge_message(std::string(R"({"kind":"held","id":7,"op":")") + op + R"("})");
    ASSERT_TRUE(held) << op;
    EXPECT_EQ(held->kind, BridgeKind::Held);
    EXPECT_EQ(held->op, op);
  }
}

TEST(WebviewBridge, ThePagesWorkAnswerKeepsPlainNamesOnce) {
  using Names = std::vector<std::string>;
  // Unfit members are dropped one by one, so "ok" survives its six bad neighbours. The two entries
  // with 33 letters differ in shape: the first is a bare JSON text and fails for not being a list,
  // the second is a list whose only name is one byte too long.
  const std::pair<std::string, Names> cases[] = {
      {R"(["upgrade"])", {"upgrade"}},
      {R"(["upgrade","import","upgrade"])", {"upgrade", "import"}},
      {R"([])", {}},
      {R"(["", "a b", "</script>", 7, null, {"x":1}, "ok"])", {"ok"}},
      {R"(")" + std::string(kMaxWorkNameBytes + 1, 'a') + R"(")", {}},
      {R"([")" + std::string(kMaxWorkNameBytes + 1, 'a') + R"("])", {}},
      {"not json", {}},
      {R"({"work":["upgrade"]})", {}},
  };
  for (const auto& [answer, names] : cases) EXPECT_EQ(read_page_work(answer), names) << answer;
  // Builds 21 distinct names, w0 to w20, so that the cut to 16 comes from the limit and not from
  // the removal of duplicates.
  std::string many = "[";
  for (size_t i = 0; i < kMaxWorkNames + 5; ++i) many += fmt::format("{}\"w{}\"", i ? "," : "", i);
  EXPECT_EQ(read_page_work(many + "]").size(), kMaxWorkNames);
}

TEST(WebviewBridge, RefusesMalformedMessagesAndTellsWhomToAnswer) {
  // Nothing names the call: there is nobody to answer. Members of nested
  // values and the text of strings are not taken for the message's own id.
  for (const char* bad : {"", "[]", "not json", R"({"kind":"invoke","cmd":"x"})", R"({"kind":"invoke","id":1.5,"cmd":"x"})",
                          R"({"kind":"invoke","id":[1],"cmd":"x"})", R"({"kind":"invoke","id":tru,"load":"L"})",
                          R"({"args":{"id":3,"load":"L"},"kind":})", R"({"note":"\"id\":4,","kind":})", R"([{"id":1}, x])"}) {
    auto read = parse_bridge_message(bad);
    ASSERT_FALSE(read) << bad;
    // An absent id is what makes Host::refuse only log the message; a wrongly guessed one would
    // settle some other call of the page.
    EXPECT_FALSE(read.error().id) << bad;
  }
  // The id, and the load when it comes before the fault, are still read.
  struct Answered {
    const char* text;
    Json id;
    const char* load;
    const char* error;  // the start of the error text
  };
  // The first group is valid JSON with a wrong or missing member, the second does not parse at
  // all. In the text with id 5 the literal "tru" starts at column 58 and fails on the brace at
  // column 61. With id 6, the brackets inside a string must not end the args early, or the id
  // behind them would be lost. With id 7, the bad escape \x stands ahead of the load, which is
  // still found.
  const Answered answered[] = {
      {R"({"kind":"invoke","id":1})", 1, "", "bridge message without cmd"},
      {R"({"kind":"log","id":1,"load":"L"})", 1, "L", "unknown bridge message kind \"log\""},
      {R"({"kind":"dialog","id":1,"load":"L"})", 1, "L", "bridge message without op"},
      {R"({"kind":"credential","id":1,"op":"get"})", 1, "", "bridge message without name"},
      {R"({"kind":"held","id":1})", 1, "", "bridge message without op"},
      {R"({"kind":"held","id":1,"op":"clear"})", 1, "", "unknown held op \"clear\""},
      {R"({"kind":"invoke","id":1,"cmd":"x","load":7})", 1, "", "bridge message with a load that is not a text"},
      // Broken after the id: the JSON reader's own text.
      {R"({"kind":"invoke","id":5,"load":"L","cmd":"x","args":{"a":tru}})", 5, "L",
       "bridge message is not readable: syntax error while parsing value - invalid literal at line 1 column 61"},
      {R"({"kind":"invoke", "id" : "s1" ,"load":"L\u00e9","cmd":"x","ar)", "s1", "L\u00e9", "bridge message is not readable: "},
      {R"({"kind":"invoke","args":{"x":[1,"]}"]},"id":6,"cmd":"x","load":"L",})", 6, "L", "bridge message is not readable: "},
      {R"({"kind":"invoke","id":7,"cmd":"x","args":{"a":"\ud800 \x"},"load":"L"})", 7, "L", "bridge message is not readable: "},
  };
  for (const auto& c : answered) {
    auto read = parse_bridge_message(c.text);
    ASSERT_FALSE(read) << c.text;
    ASSERT_TRUE(read.error().id) << c.text;
    EXPECT_EQ(*read.error().id, c.id) << c.text;
    EXPECT_EQ(read.error().load, c.load) << c.text;
    // Only the start is compared, so the rows with a syntax error need not repeat the JSON
    // reader's full wording.
    EXPECT_TRUE(read.error().error.starts_with(c.error)) << c.text << "\n" << read.error().error;
  }
}

TEST(WebviewBridge, AValueThatIsNotATextIsRefusedUnderTheIdItHolds) {
  struct Case {
    const char* value_json;  // the posted value as JSON; empty when it has no JSON form
    std::optional<Json> id;
    const char* load;
  };
  // Only top-level members count: the second value answers under "o1" and not under the 9 inside
  // its args. A fractional id is no id, and lists, numbers and the empty text hold none.
  const Case cases[] = {
      {R"({"kind":"invoke","id":4,"cmd":"echo","load":"L"})", 4, "L"},
      {R"({"id":"o1","args":{"id":9}})", "o1", ""},
      {R"({"id":1.5,"kind":"invoke"})", std::nullopt, ""},
      {R"({"kind":"invoke"})", std::nullopt, ""},
      {"[1,2]", std::nullopt, ""},
      {"42", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const BridgeRefusal refused = non_text_message(c.value_json);
    EXPECT_EQ(refused.error, kNotATextError) << c.value_json;
    EXPECT_EQ(refused.id, c.id) << c.value_json;
    EXPECT_EQ(refused.load, c.load) << c.value_json;
  }
}

TEST(WebviewBridge, DeepMessagesAreRefusedBeforeTheyAreBuilt) {
  const std::string head = R"({"kind":"invoke","id":9,"load":"L","cmd":"export_diagnostics","args":{"payload":)";
  // Closes every array and then both objects, so the text is well formed at any depth and can fail
  // only on its nesting.
  const auto message = [&](size_t arrays) {
    return head + std::string(arrays, '[') + std::string(arrays, ']') + "}}";
  };
  // The message and its args object are two levels: 510 arrays reach the limit.
  auto deepest = parse_bridge_message(message(kMaxNesting - 2));
  ASSERT_TRUE(deepest) << deepest.error().error;
  EXPECT_TRUE(deepest->args["payload"].is_array());

  // The first count is one level too deep, the second far beyond. Both must fail at the same
  // column, that of the 511th bracket, which shows that reading stops at the first level over the
  // limit however much follows.
  for (size_t arrays : {kMaxNesting - 1, size_t{100'000}}) {
    auto read = parse_bridge_message(message(arrays));
    ASSERT_FALSE(read) << arrays;
    EXPECT_EQ(read.error().error, fmt::format("bridge message is not readable: recursion limit exceeded at line 1 column {}",
                                              head.size() + kMaxNesting - 1));
    ASSERT_TRUE(read.error().id);
    EXPECT_EQ(*read.error().id, 9);
    EXPECT_EQ(read.error().load, "L");
    // The answer the page gets: a failure of that call, for that load.
    EXPECT_EQ(reply_script(*read.error().id, false, Json(read.error().error).dump(), read.error().load),
              R"(window.__dzBridge.reply({"id":9,"ok":false,"load":"L","value":)" + Json(read.error().error).dump() + "});");
  }
}

TEST(WebviewBridge, LoneSurrogatesReadAsReplacementCharacters) {
  // JSON.stringify("a\uD800b\uDC00") as the page sends it.
  auto read = parse_bridge_message(R"({"kind":"invoke","id":2,"load":"L","cmd":"echo","args":{"text":"a\ud800b\udc00"}})");
  ASSERT_TRUE(read) << read.error().error;
  // The literal is split before the "b" because b is a hexadecimal digit and would otherwise be
  // taken into the \xBD escape. EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(read->args["text"], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(read->load, "L");
}

TEST(WebviewBridge, ReplyScriptsCarryTheAnswerByteForByteAndCannotBreakOut) {
  // Chinese text, a script terminator, line separators and quotation marks:
  // the answer stands in the script exactly as the command wrote it (nothing
  // escaped again), and reads back as the same value.
  const Json value = {{"title", "周会纪要"}, {"name", "</script>\u2028\"); alert(1); (\""}, {"n", 1.5}};
  const std::string result = to_compact(value);
  const std::string script = reply_script(5, true, result, "L");
  EXPECT_EQ(script, R"(window.__dzBridge.reply({"id":5,"ok":true,"load":"L","value":)" + result + "});");
  EXPECT_NE(script.find("周会纪要"), std::string::npos);
  // The call's one argument is a JSON object, the answer its "value".
  const std::string_view prefix = "window.__dzBridge.reply(";
  // Cuts off the prefix and the closing ");", two characters, which leaves just the argument
  // object.
  const std::string_view argument = std::string_view(script).substr(prefix.size(), script.size() - prefix.size() - 2);
  EXPECT_EQ(Json::parse(argument), Json({{"id", 5}, {"ok", true}, {"load", "L"}, {"value", value}}));

  // With no load given, the member is missing altogether rather than empty.
  EXPECT_EQ(reply_script("k", false, "\"Command x not found\""),
            R"(window.__dzBridge.reply({"id":"k","ok":false,"value":"Command x not found"});)");
  EXPECT_EQ(reply_script(1, true, "null"), R"(window.__dzBridge.reply({"id":1,"ok":true,"value":null});)");
  // An answer that is not JSON turns into a failure, never into script text.
  for (const char* broken : {"alert(1)", "{\"a\":1});alert(1", "\"open", "[1,]", "{\"a\" 1}", "1 2", "\"\xC3\"", ""}) {
    EXPECT_EQ(reply_script(1, true, broken),
              R"(window.__dzBridge.reply({"id":1,"ok":false,"value":"JSON error: the answer is not JSON"});)")
        << broken;
  }
  // The page load's identity goes back with the answer, as data.
  EXPECT_EQ(reply_script(3, true, "1", "a\");x(\""), R"(window.__dzBridge.reply({"id":3,"ok":true,"load":"a\");x(\"","value":1});)");
  // A failure always reaches the page as one text.
  EXPECT_EQ(reply_script(1, false, R"({"a":1})"), R"(window.__dzBridge.reply({"id":1,"ok":false,"value":"{\"a\":1}"});)");
}

TEST(WebviewBridge, EventScript) {
  EXPECT_EQ(event_script("firmware-upgrade-progress", Json({{"percent", 5}})),
            R"(window.__dzBridge.event("firmware-upgrade-progress",{"percent":5});)");
}

TEST(WebviewBridge, PageKeysStayInsideTheOrigin) {
  // Query and fragment are cut off and percent escapes decoded before the segments are judged,
  // which is why %2e%2e is refused just like a plain "..". An escape that cannot be decoded, such
  // as %zz, gives the empty key too.
  const std::pair<const char*, const char*> cases[] = {
      {"dezizovav://app/", "/index.html"},
      {"dezizovav://app/index.html", "/index.html"},
      {"dezizovav://app/assets/index-Bly6Jb2n.js?x=1#y", "/assets/index-Bly6Jb2n.js"},
      {"dezizovav://app/assets/a%20b.css", "/assets/a b.css"},
      {"dezizovav://app/../etc/passwd", ""},
      {"dezizovav://app/assets/%2e%2e/x", ""},
      {"dezizovav://app/bad%zz", ""},
      {"dezizovav://other/index.html", ""},
      {"https://app/index.html", ""},
  };
  for (const auto& [uri, key] : cases) EXPECT_EQ(page_key(uri, "index.html"), key) << uri;
  EXPECT_TRUE(is_app_origin("dezizovav://app/index.html"));
  for (const char* other : {"dezizovav://app.evil/", "dezizovav://appx/", "http://127.0.0.1/", "about:blank", ""}) {
    EXPECT_FALSE(is_app_origin(other)) << other;
  }
}

TEST(WebviewBridge, AssetPaths) {
  // The path's own slashes arrive as %2F, and decoding them is what makes the result absolute.
  EXPECT_EQ(asset_path("dzasset://localhost/%2Fhome%2Fu%2Fcap%201.png"), "/home/u/cap 1.png");
  EXPECT_EQ(asset_path("dzasset://localhost/%2Fa.png?x#y"), "/a.png");
  EXPECT_EQ(asset_path("dzasset://evil/%2Fa.png"), "");
  // The escape is cut short after one digit, so the whole URL is refused instead of giving a
  // partial path.
  EXPECT_EQ(asset_path("dzasset://localhost/%2"), "");
}

// The page's call with an argument object of 200,000 members is read on the
// window's thread, so it must cost about what a list of as many values does
// (seconds, not minutes, even on a loaded machine).
TEST(WebviewBridge, WideArgumentObjectIsReadInLinearTime) {
  constexpr int kMembers = 200'000;
  std::string args;
  // Names count down from m200000 to m1 while values count up from 0, so a reader that sorted its
  // members would not have m200000 first. Comparing each new name with all earlier ones would take
  // about 20 billion comparisons, which the time limit is there to catch.
  for (int i = 0; i < kMembers; ++i) args += fmt::format("{}\"m{}\":{}", i ? "," : "", kMembers - i, i);
  const std::string text = R"({"kind":"invoke","id":9,"cmd":"get_status","args":{)" + args + "}}";
  const auto start = std::chrono::steady_clock::now();
  auto wide = parse_bridge_message(text);
  // Taken right after the parse, so that building the text and checking the result do not count.
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(wide) << wide.error().error;
  EXPECT_LT(took, std::chrono::seconds(20));
  ASSERT_EQ(wide->args.size(), size_t{kMembers});
  EXPECT_EQ(wide->args.begin().key(), fmt::format("m{}", kMembers));  // in the page's order
  // m1 is written last, at i = 199,999, so finding that value shows that the end of the object was
  // read too.
  EXPECT_EQ(wide->args["m1"], kMembers - 1);
}

}  // namespace
}  // namespace dz::platform
