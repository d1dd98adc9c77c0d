#pragma once
// The local-file scope of the page: which files a "dzasset:" URL (or the test
// host's asset route) may answer. A file is served only when its canonical
// path (every link followed) lies under the canonical captures folder.
#include <filesystem>
#include <string>
#include <string_view>

namespace dz::platform {

enum class ScopeVerdict { Allowed, NotFound, Forbidden };

struct ScopeDecision {
  ScopeVerdict verdict = ScopeVerdict::Forbidden;
  std::filesystem::path file;  // the canonical file when allowed
};

// `requested` must be absolute, contain no ".." or "." component and no NUL;
// it must name an existing regular file whose canonical path is strictly
// inside the canonical `root`. A missing file inside the scope is NotFound,
// everything else outside it is Forbidden.
ScopeDecision check_asset_scope(const std::filesystem::path& root, std::string_view requested);

// Decodes %XX escapes into `out`; false on a malformed escape.
bool percent_decode(std::string_view in, std::string& out);

}  // namespace dz::platform
