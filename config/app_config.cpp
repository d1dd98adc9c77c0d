/*
 * Builds the one AppContext value that holds the program's fixed settings, and answers two
 * questions about it: how the content policy reads as header text and whether the page may call a
 * given host operation. generated_context() fills the context group by group, taking the two API
 * origins from the site settings and the page files from the embedded asset table. The icon bytes
 * are assembled into the program's read-only data, so the context only points at them.
 */
#include "config/app_config.hpp"

#include <algorithm>

#include "app_log/app_dirs.hpp"
#include "config/site_settings.hpp"

extern "C" {
// Each pair of symbols marks the first byte and one past the last byte of an embedded file. The
// asm names must match the labels in the assembly block below, or the program does not link.
extern const std::uint8_t dz_icon_png[] __asm__("dz_icon_png");
extern const std::uint8_t dz_icon_png_end[] __asm__("dz_icon_png_end");
extern const std::uint8_t dz_window_icon[] __asm__("dz_window_icon");
extern const std::uint8_t dz_window_icon_end[] __asm__("dz_window_icon_end");
}

// The assembler copies both files in at build time, so neither is needed on disk at run time. The
// closing .previous returns to the section that was active before; without it, whatever the
// compiler emits next could land in .rodata.
__asm__(".section .rodata\n"
        ".balign 16\n"
        "dz_icon_png:\n"
        ".incbin \"" DZ_ICON_PNG "\"\n"
        "dz_icon_png_end:\n"
        ".balign 16\n"
        "dz_window_icon:\n"
        ".incbin \"" DZ_WINDOW_ICON "\"\n"
        "dz_window_icon_end:\n"
        ".previous\n");

namespace dz::config {

// The separator goes before every directive but the first, so there is none at the end: a with
// sources b and c, then d with source e, gives "a b c; d e". A directive without sources gives its
// bare name, and an empty list an empty string.
std::string ContentSecurityPolicy::text() const {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) out += " " + source;
  }
  return out;
}

std::filesystem::path FileScope::root() const { return app_log::app_data_dir() / "captures"; }

// Both names must match exactly and within the same entry: "open" is granted for "dialog" but not
// for "event". An unknown area gives false. The window member is not looked at here, so a caller
// has to compare it separately.
bool PermissionGrant::allows(std::string_view area, std::string_view operation) const {
  return std::any_of(areas.begin(), areas.end(), [&](const PermissionArea& a) {
    return a.area == area &&
           std::find(a.operations.begin(), a.operations.end(), operation) != a.operations.end();
  });
}

// The site origins are copied into the connect-src sources during this call, so a context already
// built keeps its old origins if the settings change later.
AppContext generated_context() {
  AppContext context;
  context.identity = {
      .product_name = "DeziZovav",
      .version = "0.1.99",
      .identifier = "com.varnel.rq52tools",
      .package_name = "rq52-tools",
      .authors = "Varnel",
      .description = "Varnel RQ52 PC upper-computer tool",
  };
  context.window = {
      .label = "main",
      .page = "index.html",
      .title = "DeziZovav",
      .width = 1180,
      .height = 760,
      .min_width = 920,
      .min_height = 620,
  };
  // The account and minutes sites in force (site settings).
  const SiteSettings sites = site_settings();
  // The page talks to the host through script messages and loads captures
  // through the "dzasset:" scheme; it fetches nothing itself.
  context.policy.directives = {
      {"connect-src", {"'self'", sites.global_api_origin, sites.china_api_origin}},
      {"default-src", {"'self'"}},
      {"img-src", {"'self'", "dzasset:", "data:", "blob:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
  };
  context.scope.pattern = "$LOCALDATA/DeziZovav/captures/**/*";
  // The host operations besides the commands that the main window's page may
  // call; the page itself uses only the event listeners and the dialogs. The
  // developer tools cannot be toggled from the page: they are off in release
  // builds. The token of the sign-in lives in the credential storage.
  context.grant = {
      .window = "main",
      .areas =
          {
              {"app", {"version", "framework_version", "identifier", "bundle_type", "supports_multiple_windows",
                       "register_listener", "remove_listener"}},
              {"event", {"emit", "emit_to", "listen", "unlisten"}},
              {"dialog", {"open", "save", "message"}},
              {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
              {"menu", {"new", "append", "insert", "prepend", "remove", "items", "popup", "text", "enabled",
                        "checked", "accelerator", "icon", "set_as_app_menu", "set_as_window_menu",
                        "set_as_help_menu"}},
              {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                        "resolve_directory"}},
              {"resources", {"close"}},
              {"tray", {"get_by_id", "remove_by_id", "set_icon", "set_menu", "set_title", "set_tooltip",
                        "set_visible", "set_temp_dir_path", "set_show_menu_on_left_click"}},
              {"webview", {"get_all_webviews", "webview_position", "webview_size"}},
              {"window", {"title", "theme", "inner_position", "outer_position", "inner_size", "outer_size",
                          "scale_factor", "current_monitor", "primary_monitor", "available_monitors",
                          "monitor_from_point", "cursor_position", "get_all_windows", "is_always_on_top",
                          "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                          "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
                          "is_visible", "toggle_maximize"}},
              {"credential", {"get", "set", "remove"}},
          },
  };
  context.bundle = {
      .resources = {"legal/dezizovav-service-agreement.rtf"},
      .icons = {"icons/icon.ico", "icons/icon.png", "icons/icon.icns"},
  };
  // The spans own nothing; they view static data that lasts as long as the program, so copies of
  // the context stay valid. Each length is the distance between two labels. The window icon is raw
  // pixels without a header, so window_icon_size has to agree with the file: 16 x 16 x 4 bytes is
  // 1024.
  context.icons = {
      .tray_png = {dz_icon_png, static_cast<std::size_t>(dz_icon_png_end - dz_icon_png)},
      .window_rgba = {dz_window_icon, static_cast<std::size_t>(dz_window_icon_end - dz_window_icon)},
      .window_icon_size = 16,
  };
  context.assets = embedded_ui::embedded_asset_table();
  return context;
}

}  // namespace dz::config
