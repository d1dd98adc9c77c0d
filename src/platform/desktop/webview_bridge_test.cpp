#include "platform/desktop/webview_bridge.hpp"

#include <gtest/gtest.h>

namespace dz::platform {
namespace {

TEST(WebviewBridge, ParsesTheThreeKinds) {
  auto invoke = parse_bridge_message(R"({"kind":"invoke","id":7,"cmd":"get_status","args":{"target":1}})");
  ASSERT_TRUE(invoke) << invoke.error();
  EXPECT_EQ(invoke->kind, BridgeKind::Invoke);
  EXPECT_EQ(invoke->id, 7);
  EXPECT_EQ(invoke->cmd, "get_status");
  EXPECT_EQ(invoke->args, Json::parse(R"({"target":1})"));

  EXPECT_EQ(invoke->load, "");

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

TEST(WebviewBridge, RefusesMalformedMessages) {
  for (const char* bad : {"", "[]", "not json", R"({"kind":"invoke","cmd":"x"})", R"({"kind":"invoke","id":1.5,"cmd":"x"})",
                          R"({"kind":"invoke","id":1})", R"({"kind":"log","id":1})", R"({"id":1})",
                          R"({"kind":"dialog","id":1})", R"({"kind":"credential","id":1,"op":"get"})",
                          R"({"kind":"invoke","id":1,"cmd":"x","load":7})"}) {
    EXPECT_FALSE(parse_bridge_message(bad)) << bad;
  }
}

TEST(WebviewBridge, ReplyScriptsAreAsciiAndCannotBreakOut) {
  // A device name carrying a script terminator and line separators stays data.
  const std::string result = Json({{"name", "</script>\u2028\"); alert(1); (\""}}).dump();
  const std::string script = reply_script(5, true, result);
  EXPECT_TRUE(script.starts_with("window.__dzBridge.reply(5,true,{")) << script;
  for (unsigned char c : script) EXPECT_LT(c, 0x80) << script;
  EXPECT_NE(script.find("\\u2028"), std::string::npos);
  EXPECT_NE(script.find("\\\"); alert(1)"), std::string::npos);

  EXPECT_EQ(reply_script("k", false, "\"Command x not found\""),
            "window.__dzBridge.reply(\"k\",false,\"Command x not found\");");
  EXPECT_EQ(reply_script(1, true, "null"), "window.__dzBridge.reply(1,true,null);");
  // An answer that is not JSON turns into a failure, never into script text.
  EXPECT_EQ(reply_script(1, true, "alert(1)"),
            "window.__dzBridge.reply(1,false,\"JSON error: the answer is not JSON\");");
  // The page load's identity goes back with the answer, as data.
  EXPECT_EQ(reply_script(3, true, "1", "a\");x(\""), R"(window.__dzBridge.reply(3,true,1,"a\");x(\"");)");
  // A failure always reaches the page as one text.
  EXPECT_EQ(reply_script(1, false, R"({"a":1})"), R"(window.__dzBridge.reply(1,false,"{\"a\":1}");)");
}

TEST(WebviewBridge, EventScript) {
  EXPECT_EQ(event_script("firmware-upgrade-progress", Json({{"percent", 5}})),
            R"(window.__dzBridge.event("firmware-upgrade-progress",{"percent":5});)");
}

TEST(WebviewBridge, PageKeysStayInsideTheOrigin) {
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
  EXPECT_EQ(asset_path("dzasset://localhost/%2Fhome%2Fu%2Fcap%201.png"), "/home/u/cap 1.png");
  EXPECT_EQ(asset_path("dzasset://localhost/%2Fa.png?x#y"), "/a.png");
  EXPECT_EQ(asset_path("dzasset://evil/%2Fa.png"), "");
  EXPECT_EQ(asset_path("dzasset://localhost/%2"), "");
}

}  // namespace
}  // namespace dz::platform
