#pragma once
// Stores the page's diagnostics document as diagnostics/rq52_diagnostics_<s>.json.
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"

namespace dz::app_log {

// Writes the document pretty-printed with its keys in byte order and answers
// the file's full path. The name is taken exclusively: an export in the same
// second gets a counter suffix ("_1", "_2", ...) instead of replacing the
// earlier file, and the write is atomic.
Result<std::string> export_diagnostics(const Json& payload);

}  // namespace dz::app_log
