/*
 * Checks how a request's name and payload become an answer, using a table whose bodies echo their
 * arguments. The parameterised cases send one payload each and compare the exact result or error
 * text, which covers name lookup, argument kinds, ranges and secrets. The tests after them cover
 * what a text comparison cannot show: an unknown name leaves the reply open, a bad argument keeps
 * the body from running, a thrown exception becomes an answer, and a reply answers exactly once.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "support/commands/test_support.hpp"

namespace dz::commands {
namespace {

using testing::call;

// Rows shaped like real ones, whose bodies echo what they received, so that
// each case shows both the answer and what reached the body.
Json opt(const auto& v) { return v ? Json(*v) : Json(nullptr); }

// Builds a new table on each call. The names follow real commands, but the argument lists are cut
// down or changed to suit the cases, so they are no guide to the real rows. A row added here needs
// a name of its own, since add aborts on a repeat.
CommandTable echo_table() {
  CommandTable t;
  t.add(sync_command("get_status", Args<arg::Text, arg::U8>{{"path", "target"}},
                     [](std::string path, uint8_t target) -> Result<Json> {
                       return Json{{"path", path}, {"target", target}};
                     }));
  // With no keys to read, this body runs whatever the payload is, even bytes.
  t.add(sync_command("get_log_dir", Args<>{}, []() -> Result<Json> { return Json("logs"); }));
  t.add(sync_command("check_app_update", Args<arg::OptionalText>{{"sourceUrl"}},
                     [](std::optional<std::string> url) -> Result<Json> { return Json{{"sourceUrl", opt(url)}}; }));
  // The value is nested under got, so an answer of {"got":null} proves that the body ran with a
  // null payload, which a bare null would not make clear.
  t.add(sync_command("export_diagnostics", Args<arg::JsonValue>{{"payload"}},
                     [](Json payload) -> Result<Json> { return Json{{"got", payload}}; }));
  // Only the targets are echoed: [] comes back as [], while [2,300] is refused as a whole because
  // of its second element.
  t.add(sync_command("apply_tx_global_settings", Args<arg::Text, arg::ByteList>{{"path", "targets"}},
                     [](std::string, std::vector<uint8_t> targets) -> Result<Json> { return Json(targets); }));
  // The app handle does not come from the payload, yet it still takes a place in the key list. Its
  // key is empty and keeps desiredChannels and flag lined up with their parameters.
  t.add(sync_command("ai_minutes_start_capture", Args<arg::App, arg::OptionalU16, arg::OptionalBool>{{"", "desiredChannels", "flag"}},
                     [](AppHandle, std::optional<uint16_t> channels, std::optional<bool> flag) -> Result<Json> {
                       return Json{{"desiredChannels", opt(channels)}, {"flag", opt(flag)}};
                     }));
  // The flag is required and the slot optional, so {"clearFirst":true,"slot":300} passes the first
  // key and fails on the range of the second.
  t.add(sync_command("rf_pair_control", Args<arg::Bool, arg::OptionalU8>{{"clearFirst", "slot"}},
                     [](bool clear, std::optional<uint8_t> slot) -> Result<Json> {
                       return Json{{"clearFirst", clear}, {"slot", opt(slot)}};
                     }));
  t.add(sync_command("auth_login", Args<arg::Text, arg::Text>{{"identifier", "password"}},
                     [](std::string, std::string) -> Result<Json> { return Json(nullptr); }));
  // apiBase comes first but may be absent, so a payload with only a wrong token gets past it and
  // the error names token.
  t.add(sync_command("auth_session", Args<arg::OptionalText, arg::Text>{{"apiBase", "token"}},
                     [](std::optional<std::string>, std::string) -> Result<Json> { return Json(nullptr); }));
  t.add(sync_command("set_sn", Args<arg::Text, arg::Text>{{"path", "sn"}},
                     [](std::string, std::string sn) -> Result<Json> {
                       // A serial of "bad" makes the body itself fail, with a text beyond ASCII,
                       // to show that such a text arrives unchanged and without the "invalid args"
                       // prefix.
                       if (sn == "bad") return Err("写入序列号失败：device said no");
                       return Json(nullptr);
                     }));
  return t;
}

// One request and its expected answer. The payload holds either JSON or raw bytes. The name also
// becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
struct Case {
  const char* name;
  std::string command;
  Payload payload;
  bool ok;
  std::string expected;  // the result's JSON text, or the error text
};

// Test names and failure messages show the case's label, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Json j(const char* text) { return Json::parse(text); }

class DispatcherCases : public ::testing::TestWithParam<Case> {};

TEST_P(DispatcherCases, AnswersAsExpected) {
  // Built once and shared by all cases, which works because no echo body keeps any state between
  // calls.
  static const CommandTable table = echo_table();
  const Case& c = GetParam();
  auto answer = call(table, c.command, c.payload);
  // The answer's text is printed on a mismatch, so an unexpected failure shows its reason.
  EXPECT_EQ(answer.ok, c.ok) << answer.text;
  // The error is compared through error(), which gives the message without its JSON quotes, while
  // a success is compared as the JSON text itself. That is why the expected string result is
  // written with quotes, as "logs".
  EXPECT_EQ(c.ok ? answer.text : answer.error(), c.expected);
}

// A payload that is not JSON. A command with a key refuses it, even when that key is optional; a
// command without arguments accepts it.
const std::vector<uint8_t> kBytes{1, 2, 3};

// The error wording depends on how the number is written: 1.0 and 1e2 are whole but parse as
// floating point and give "invalid type", while -1 and 256 are integers outside 0 to 255 and give
// "invalid value". An array payload such as [1,2] counts as having no keys, so the first required
// key is reported missing.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatcherCases,
    ::testing::Values(
        // Names match whole, byte for byte.
        Case{"case_differs", "Get_Status", j(R"({"path":"p","target":1})"), false, "Command Get_Status not found"},
        Case{"trailing_blank", "get_status ", j("{}"), false, "Command get_status  not found"},
        Case{"prefix", "get_stat", j("{}"), false, "Command get_stat not found"},
        Case{"empty_name", "", j("{}"), false, "Command  not found"},
        // Required keys, in table order: the first failing one is named.
        Case{"none_given", "get_status", j("{}"), false,
             "invalid args `path` for command `get_status`: command get_status missing required key path"},
        Case{"not_an_object", "get_status", j("[1,2]"), false,
             "invalid args `path` for command `get_status`: command get_status missing required key path"},
        Case{"target_string", "get_status", j(R"({"path":"p","target":"1"})"), false,
             "invalid args `target` for command `get_status`: invalid type: string \"1\", expected u8"},
        Case{"target_float", "get_status", j(R"({"path":"p","target":1.0})"), false,
             "invalid args `target` for command `get_status`: invalid type: floating point `1.0`, expected u8"},
        Case{"target_exponent", "get_status", j(R"({"path":"p","target":1e2})"), false,
             "invalid args `target` for command `get_status`: invalid type: floating point `100.0`, expected u8"},
        Case{"target_negative", "get_status", j(R"({"path":"p","target":-1})"), false,
             "invalid args `target` for command `get_status`: invalid value: integer `-1`, expected u8"},
        Case{"target_256", "get_status", j(R"({"path":"p","target":256})"), false,
             "invalid args `target` for command `get_status`: invalid value: integer `256`, expected u8"},
        Case{"target_null", "get_status", j(R"({"path":"p","target":null})"), false,
             "invalid args `target` for command `get_status`: invalid type: null, expected u8"},
        Case{"path_bool", "get_status", j(R"({"path":true,"target":1})"), false,
             "invalid args `path` for command `get_status`: invalid type: boolean `true`, expected a string"},
        Case{"path_map", "get_status", j(R"({"path":{},"target":1})"), false,
             "invalid args `path` for command `get_status`: invalid type: map, expected a string"},
        Case{"keys_exact", "get_status", j(R"({"Path":"p","target":1})"), false,
             "invalid args `path` for command `get_status`: command get_status missing required key path"},
        Case{"extra_keys_ignored", "get_status", j(R"({"path":"","target":255,"x":1})"), true,
             R"({"path":"","target":255})"},
        Case{"bytes_payload", "get_status", kBytes, false,
             "invalid args `path` for command `get_status`: command get_status expected a value for key path but "
             "the IPC call used a bytes payload"},
        Case{"bytes_for_optional", "check_app_update", kBytes, false,
             "invalid args `sourceUrl` for command `check_app_update`: command check_app_update expected a value "
             "for key sourceUrl but the IPC call used a bytes payload"},
        // Commands without arguments take any payload.
        Case{"no_args_bytes", "get_log_dir", kBytes, true, R"("logs")"},
        Case{"no_args_junk", "get_log_dir", j(R"({"a":[1]})"), true, R"("logs")"},
        // Optional kinds: absent and null are alike.
        Case{"optional_absent", "check_app_update", j("{}"), true, R"({"sourceUrl":null})"},
        Case{"optional_null", "check_app_update", j(R"({"sourceUrl":null})"), true, R"({"sourceUrl":null})"},
        Case{"optional_wrong", "check_app_update", j(R"({"sourceUrl":5})"), false,
             "invalid args `sourceUrl` for command `check_app_update`: invalid type: integer `5`, expected a string"},
        Case{"u16_too_large", "ai_minutes_start_capture", j(R"({"desiredChannels":70000})"), false,
             "invalid args `desiredChannels` for command `ai_minutes_start_capture`: invalid value: integer "
             "`70000`, expected u16"},
        Case{"u16_null_and_bool", "ai_minutes_start_capture", j(R"({"desiredChannels":null,"flag":false})"), true,
             R"({"desiredChannels":null,"flag":false})"},
        Case{"bool_from_number", "rf_pair_control", j(R"({"clearFirst":1})"), false,
             "invalid args `clearFirst` for command `rf_pair_control`: invalid type: integer `1`, expected a boolean"},
        Case{"bool_from_string", "rf_pair_control", j(R"({"clearFirst":"true"})"), false,
             "invalid args `clearFirst` for command `rf_pair_control`: invalid type: string \"true\", expected a "
             "boolean"},
        Case{"optional_u8_range", "rf_pair_control", j(R"({"clearFirst":true,"slot":300})"), false,
             "invalid args `slot` for command `rf_pair_control`: invalid value: integer `300`, expected u8"},
        // Byte lists.
        Case{"byte_list_element", "apply_tx_global_settings", j(R"({"path":"p","targets":[2,300]})"), false,
             "invalid args `targets` for command `apply_tx_global_settings`: invalid value: integer `300`, expected u8"},
        Case{"byte_list_empty", "apply_tx_global_settings", j(R"({"path":"p","targets":[]})"), true, "[]"},
        Case{"byte_list_not_array", "apply_tx_global_settings", j(R"({"path":"p","targets":2})"), false,
             "invalid args `targets` for command `apply_tx_global_settings`: invalid type: integer `2`, expected a "
             "sequence"},
        // A JSON value: null is a value, absence is not.
        Case{"json_null", "export_diagnostics", j(R"({"payload":null})"), true, R"({"got":null})"},
        Case{"json_absent", "export_diagnostics", j("{}"), false,
             "invalid args `payload` for command `export_diagnostics`: command export_diagnostics missing required "
             "key payload"},
        // Strings are quoted with escapes in texts...
        Case{"string_escaped", "get_status", j(R"({"path":"p","target":"a\"b\n"})"), false,
             "invalid args `target` for command `get_status`: invalid type: string \"a\\\"b\\n\", expected u8"},
        // ...but a secret's value is never repeated.
        Case{"password_kind_only", "auth_login", j(R"({"identifier":"me","password":12345})"), false,
             "invalid args `password` for command `auth_login`: invalid type: integer, expected a string"},
        Case{"token_kind_only", "auth_session", j(R"({"token":["hunter2"]})"), false,
             "invalid args `token` for command `auth_session`: invalid type: sequence, expected a string"},
        Case{"password_missing", "auth_login", j(R"({"identifier":"me"})"), false,
             "invalid args `password` for command `auth_login`: command auth_login missing required key password"},
        // A body's error text passes unchanged; a null result answers null.
        Case{"body_error", "set_sn", j(R"({"path":"p","sn":"bad"})"), false, "写入序列号失败：device said no"},
        Case{"body_null", "set_sn", j(R"({"path":"p","sn":"ok"})"), true, "null"},
        Case{"missing_sn", "set_sn", j(R"({"path":"p"})"), false,
             "invalid args `sn` for command `set_sn`: command set_sn missing required key sn"}),
    [](const auto& info) { return std::string(info.param.name); });

// The false return tells the caller that the request is still its own to answer; handle_command
// relies on this when it sends the "not found" text.
TEST(Dispatcher, UnknownNameIsNotHandledAndLeftUnanswered) {
  const CommandTable table = echo_table();
  // Declared before the request on purpose: the unanswered reply calls its callback when it is
  // destroyed, and that callback writes to this flag.
  bool answered = false;
  CommandRequest request{"nope", Json::object(), CommandReply([&](bool, std::string) { answered = true; }), {}};
  EXPECT_FALSE(dispatch_command(table, request));
  // Both checks must come while the request is alive, since its end would answer it.
  EXPECT_FALSE(answered);
  EXPECT_FALSE(request.reply.answered());
}

// The counter is raised only inside the body, so it tells a refused call from one that ran and
// failed.
TEST(Dispatcher, ArgumentFailureStopsBeforeTheBody) {
  CommandTable table;
  int runs = 0;
  table.add(sync_command("touch", Args<arg::Text, arg::U8>{{"path", "target"}}, [&](std::string, uint8_t) -> Result<Json> {
    ++runs;
    return Json(nullptr);
  }));
  // The path is present and the target is missing, so reading stops at the second key and runs
  // stays 0.
  EXPECT_FALSE(call(table, "touch", Json{{"path", "p"}}).ok);
  EXPECT_EQ(runs, 0);
  // Adding target 0 is enough for the body to run, which also shows that zero counts as a given
  // value.
  EXPECT_TRUE(call(table, "touch", Json{{"path", "p"}, {"target", 0}}).ok);
  EXPECT_EQ(runs, 1);
}

// The exception must not leave dispatch_command, or the request would get no proper answer and the
// caller would have to deal with it.
TEST(Dispatcher, SyncBodyThatThrowsIsAnsweredNotPropagated) {
  CommandTable table;
  // The return type has to be written out, because a body that only throws would be deduced as
  // void.
  table.add(sync_command("boom", Args<>{}, []() -> Result<Json> { throw std::runtime_error("bad state"); }));
  auto answer = call(table, "boom", Json::object());
  EXPECT_FALSE(answer.ok);
  // The text joins the command's name and what(): "boom" and "bad state".
  EXPECT_EQ(answer.error(), "command boom failed: bad state");
}

TEST(CommandReply, AnswersOnceAndADroppedReplyStillAnswers) {
  // Collects every callback from both replies in order, so an extra answer would show as an extra
  // element.
  std::vector<std::pair<bool, std::string>> got;
  {
    CommandReply reply([&](bool ok, std::string text) { got.emplace_back(ok, text); });
    reply.succeed("1");
    // The reply has been answered by succeed, so this call must not reach the callback.
    reply.fail("late");
  }
  {
    // Never answered by hand; the end of the block destroys it and triggers the fallback answer.
    CommandReply dropped([&](bool ok, std::string text) { got.emplace_back(ok, text); });
  }
  // Two entries mean one from each reply. A third would come from "late" or from the first reply
  // answering again at its end.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_pair(true, std::string("1")));
  EXPECT_FALSE(got[1].first);
  // The inner quotes belong to the text, because an error is delivered as a JSON string.
  EXPECT_EQ(got[1].second, "\"command ended without an answer\"");
}

}  // namespace
}  // namespace dz::commands
