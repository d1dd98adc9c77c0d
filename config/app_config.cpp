#include "config/app_config.hpp"

#include <algorithm>

#include "app_log/app_dirs.hpp"

extern "C" {
extern const std::uint8_t dz_icon_png[] __asm__("dz_icon_png");
extern const std::uint8_t dz_icon_png_end[] __asm__("dz_icon_png_end");
extern const std::uint8_t dz_window_icon[] __asm__("dz_window_icon");
extern const std::uint8_t dz_window_icon_end[] __asm__("dz_window_icon_end");
}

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

bool PermissionGrant::allows(std::string_view area, std::string_view operation) const {
  return std::any_of(areas.begin(), areas.end(), [&](const PermissionArea& a) {
    return a.area == area &&
           std::find(a.operations.begin(), a.operations.end(), operation) != a.operations.end();
  });
}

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
  // The page talks to the host through script messages and loads captures
  // through the "dzasset:" scheme; it fetches nothing itself.
  context.policy.directives = {
      {"connect-src", {"'self'", std::string(kGlobalApiOrigin), std::string(kChinaApiOrigin)}},
      {"default-src", {"'self'"}},
      {"img-src", {"'self'", "dzasset:", "data:", "blob:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
  };
  context.scope.pattern = "$LOCALDATA/DeziZovav/captures/**/*";
  context.grant = {
      .window = "main",
      .areas =
          {
              {"app", {"version", "name", "identifier", "bundle_type", "supports_multiple_windows"}},
              {"event", {"emit", "emit_to", "listen", "unlisten"}},
              {"dialog", {"open", "save", "message"}},
              {"credential", {"get", "set", "remove"}},
              {"window", {"title", "inner_size", "outer_size", "is_visible", "is_minimized",
                          "is_maximized", "is_focused", "toggle_maximize"}},
          },
  };
  context.bundle = {
      .resources = {"legal/dezizovav-service-agreement.rtf"},
      .icons = {"icons/icon.ico", "icons/icon.png", "icons/icon.icns"},
  };
  context.icons = {
      .tray_png = {dz_icon_png, static_cast<std::size_t>(dz_icon_png_end - dz_icon_png)},
      .window_rgba = {dz_window_icon, static_cast<std::size_t>(dz_window_icon_end - dz_window_icon)},
      .window_icon_size = 16,
  };
  context.assets = embedded_ui::embedded_asset_table();
  return context;
}

}  // namespace dz::config
