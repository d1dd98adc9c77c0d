/*
 * Serialises the payload once, then tries one file name after another in the diagnostics folder
 * until the exclusive write finds a free one.
 */
#include "app_log/diagnostics.hpp"

#include <fmt/format.h>

#include "app_log/app_dirs.hpp"
#include "app_log/pending_exports.hpp"
#include "common/clock.hpp"
#include "common/os_error.hpp"

namespace dz::app_log {

Result<std::string> export_diagnostics(const Json& payload) {
  auto dir = ensure_app_subdir("diagnostics");
  if (!dir) return Err(std::move(dir.error()));
  const std::string stem = fmt::format("rq52_diagnostics_{}", unix_seconds());
  const std::string text = to_pretty_sorted(payload);
  for (int n = 0; n < 10000; ++n) {
    const auto file = *dir / (n == 0 ? stem + ".json" : fmt::format("{}_{}.json", stem, n));
    const std::error_code ec = write_export_file(file, text, IfExists::Fail);
    if (!ec) return file.string();
    // Only a taken name leads to another try; a different error ends the export at once.
    if (ec != std::errc::file_exists) return Err("导出诊断信息失败：" + os_error_text(ec));
  }
  // All 10000 names, up to "_9999", are taken.
  return Err("导出诊断信息失败：" + os_error_text(EEXIST));
}

}  // namespace dz::app_log
