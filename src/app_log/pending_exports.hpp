#pragma once
// Exports (minutes, diagnostics) are written whole through a hidden temporary
// file beside their target (write_file_atomic), so that a failed write never
// leaves half a file. A kill, a crash or a power loss in that moment would
// leave the temporary file in the user's folder for ever, where nothing of
// the program looks again. So an export first notes it: a marker file under
// the per-user folder "pending-exports" names the temporary file and stays
// locked (flock) for as long as the export writes; the export removes it
// when done. The sweep at the next start removes the temporary file of every
// marker that no live writer holds, then the marker; markers of an export
// that runs (in another window, say) are left alone.
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/atomic_file.hpp"

namespace dz::app_log {

inline constexpr std::string_view kPendingExportsDir = "pending-exports";

// write_file_atomic with the export noted while it writes. A marker that
// cannot be written does not stop the export.
std::error_code write_export_file(const std::filesystem::path& path, std::string_view data,
                                  IfExists if_exists = IfExists::Replace);

// Removes what cut-off exports left: for each marker that it can lock, the
// temporary file it names (a regular file whose name is a temporary name of
// its target, never a link or anything else), then the marker. Best effort;
// it may wait on a slow folder, so the start runs it on a thread of its own.
void sweep_pending_exports();

}  // namespace dz::app_log
