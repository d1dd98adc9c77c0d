#pragma once
// The application's fixed configuration: identity, the one main window, the
// page's content security policy, the folder the page may load local files
// from, the host operations the page may call, bundle data, the icons and the
// embedded page files. Built once at start by generated_context(); nothing
// here changes at run time.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "embedded_ui/embedded_assets.hpp"

namespace dz::config {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string authors;
  std::string description;
};

struct WindowConfig {
  std::string label;
  std::string page;  // start page, a key of the embedded files without its "/"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct ContentSecurityPolicy {
  std::vector<CspDirective> directives;
  // "name source source; name source ..." as sent in the response header.
  std::string text() const;
};

// The one folder whose files the page may turn into loadable URLs: every file
// at any depth under the captures folder of the per-user data folder.
struct FileScope {
  std::string pattern;                 // "$LOCALDATA/DeziZovav/captures/**/*"
  std::filesystem::path root() const;  // the captures folder where it really is
};

struct PermissionArea {
  std::string area;
  std::vector<std::string> operations;
};

// Host operations the page of the main window may call besides the commands.
struct PermissionGrant {
  std::string window;
  std::vector<PermissionArea> areas;
  bool allows(std::string_view area, std::string_view operation) const;
};

struct BundleInfo {
  std::vector<std::string> resources;
  std::vector<std::string> icons;
};

struct Icons {
  std::span<const std::uint8_t> tray_png;     // 128 x 128 RGBA PNG
  std::span<const std::uint8_t> window_rgba;  // 16 x 16 raw RGBA pixels
  int window_icon_size = 16;
};

struct AppContext {
  Identity identity;
  WindowConfig window;
  ContentSecurityPolicy policy;
  FileScope scope;
  PermissionGrant grant;
  BundleInfo bundle;
  Icons icons;
  embedded_ui::EmbeddedAssetTable assets;
};

AppContext generated_context();

}  // namespace dz::config
