/*
 * Checks the values generated_context() hands out: identity and window, content policy, capture
 * scope, permission grant and icons. Each test builds a context of its own, so none depends on
 * what another test did with one. The scope test also sets an environment variable first, because
 * the expected root lies under the folder it names.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "support/app_log/test_env.hpp"

namespace dz::config {
namespace {

// Joins four bytes as a big-endian number, the order PNG uses: 00 00 00 80 gives 128. Each shifted
// byte is widened to unsigned first, so a value of 0x80 or more is not shifted into an int's sign
// bit. The caller must make sure four bytes are readable.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

TEST(AppConfig, WindowAndIdentity) {
  const auto context = generated_context();
  EXPECT_EQ(context.identity.product_name, "DeziZovav");
  EXPECT_EQ(context.identity.version, "0.1.99");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "DeziZovav");
  EXPECT_EQ(std::make_pair(context.window.width, context.window.height), std::make_pair(1180, 760));
  EXPECT_EQ(std::make_pair(context.window.min_width, context.window.min_height), std::make_pair(920, 620));
  // The page name is joined to a leading slash to form the asset path; a null result means the
  // window's page is not among the embedded assets.
  EXPECT_NE(embedded_ui::find_asset(context.assets, "/" + context.window.page), nullptr);
}

TEST(AppConfig, PolicyLetsOnlyTheOwnScriptRun) {
  const std::string text = generated_context().policy.text();
  EXPECT_NE(text.find("default-src 'self'"), std::string::npos) << text;
  EXPECT_NE(text.find("style-src 'self' 'unsafe-inline'"), std::string::npos) << text;
  EXPECT_NE(text.find("img-src 'self' dzasset: data: blob:"), std::string::npos) << text;
  // Without a script-src, browsers apply default-src to scripts, so 'self' governs them. A
  // script-src added later would replace that fallback, not extend it.
  EXPECT_EQ(text.find("script-src"), std::string::npos) << text;
  EXPECT_EQ(text.find("unsafe-eval"), std::string::npos) << text;
}

TEST(AppConfig, ScopeRootFollowsTheDataFolder) {
  const auto dir = app_log::fresh_dir("config_scope");
  // Must be set before generated_context() is called, as the expected root is built from this
  // folder.
  app_log::ScopedEnv local("LOCALAPPDATA", dir.string());
  EXPECT_EQ(generated_context().scope.root(), dir / "DeziZovav" / "captures");
}

TEST(AppConfig, GrantAllowsOnlyListedOperations) {
  const auto grant = generated_context().grant;
  EXPECT_EQ(grant.window, "main");
  for (const char* op : {"open", "save", "message"}) EXPECT_TRUE(grant.allows("dialog", op)) << op;
  EXPECT_TRUE(grant.allows("event", "listen"));
  EXPECT_FALSE(grant.allows("dialog", "ask_folder"));
  // An operation counts only within its area: "open" is granted for dialog but not for shell.
  EXPECT_FALSE(grant.allows("shell", "open"));
  EXPECT_FALSE(grant.allows("", ""));
  // One operation of every area the grant names, and some it leaves out.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"app", "version", true},           {"app", "framework_version", true},
      {"app", "bundle_type", true},        {"app", "remove_listener", true},
      {"app", "name", false},              {"event", "unlisten", true},
      {"image", "from_path", true},        {"menu", "set_as_help_menu", true},
      {"path", "resolve_directory", true}, {"resources", "close", true},
      {"tray", "set_tooltip", true},       {"webview", "webview_size", true},
      {"webview", "toggle_devtools", false}, {"window", "is_minimized", true},
      {"window", "cursor_position", true}, {"window", "toggle_maximize", true},
      {"window", "set_size", false},       {"window", "close", false},
  };
  for (const auto& [area, op, allowed] : cases) EXPECT_EQ(grant.allows(area, op), allowed) << area << "." << op;
}

TEST(AppConfig, IconsAreOfTheirSizes) {
  const auto icons = generated_context().icons;
  // Stops the test before the fixed offsets below are read. The signature (8 bytes) and the whole
  // IHDR chunk (4 + 4 + 13 + 4) take 33 bytes, so an image with any further chunk is longer.
  ASSERT_GT(icons.tray_png.size(), 33u);
  const std::uint8_t* png = icons.tray_png.data();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(png) + 1, 3), "PNG");
  EXPECT_EQ(be32(png + 16), 128u);  // IHDR width
  EXPECT_EQ(be32(png + 20), 128u);  // IHDR height
  EXPECT_EQ(png[24], 8);            // bits per channel
  EXPECT_EQ(png[25], 6);            // RGBA
  // The window icon is raw pixels with no header: 16 x 16 x 4 = 1024 bytes.
  EXPECT_EQ(icons.window_rgba.size(), 16u * 16u * 4u);
}

}  // namespace
}  // namespace dz::config
