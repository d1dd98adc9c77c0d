/*
 * Answers whether a requested path may be served from below a root folder, and decodes percent
 * escapes. check_asset_scope refuses on the text alone first, then resolves links on disk and
 * compares the results with is_inside. It takes the text as it stands, so an escaped path has to
 * go through percent_decode beforehand.
 */
#include "platform/desktop/webview_scope.hpp"

#include <system_error>

namespace dz::platform {
namespace fs = std::filesystem;

namespace {

// Compares whole components, not characters: "/d/captures-other" does not count as inside
// "/d/captures".
bool is_inside(const fs::path& root, const fs::path& file) {
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (f == file.end() || *r != *f) return false;
  }
  return f != file.end();  // strictly below the root
}

}  // namespace

ScopeDecision check_asset_scope(const fs::path& root, std::string_view requested) {
  ScopeDecision refused{ScopeVerdict::Forbidden, {}};
  // System calls end a path at the first NUL, so the file opened could differ from the text
  // checked.
  if (requested.empty() || requested.find('\0') != std::string_view::npos) return refused;
  const fs::path path(requested);
  if (!path.is_absolute()) return refused;
  for (const auto& part : path) {
    if (part == ".." || part == ".") return refused;
  }
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return refused;  // no captures folder yet: nothing can be inside it
  // The lexical form must already point into the folder; links are then
  // resolved and the real target must stay inside it too.
  const fs::path lexical = path.lexically_normal();
  const fs::path real = fs::canonical(lexical, ec);
  if (ec) {
    // A missing file has no canonical form, so its text is compared with both spellings of the
    // root, which differ when the root is reached through a link.
    const bool below = is_inside(real_root, lexical) || is_inside(fs::absolute(root).lexically_normal(), lexical);
    return {below ? ScopeVerdict::NotFound : ScopeVerdict::Forbidden, {}};
  }
  if (!is_inside(real_root, real)) return refused;
  if (!fs::is_regular_file(real, ec)) return {ScopeVerdict::NotFound, {}};
  return {ScopeVerdict::Allowed, real};
}

bool percent_decode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const int hi = hex(in[i + 1]);
    const int lo = hex(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // "%2F" gives 2 * 16 + 15 = 47, a slash.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace dz::platform
