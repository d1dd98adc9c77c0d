#pragma once
// What keeps the listing's repair of a cut-off import away from an import
// that runs. An import holds a shared lock on kImportLockFileName in the
// sessions' root from before its session exists until its last save, in
// whatever process (a second window, a test host) it runs; the listing
// repairs "draft" imports only while it holds that lock exclusively, that is
// while no import runs anywhere. A process that is killed or crashes leaves
// its lock, so its cut-off import is repaired by the next listing.
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/file_lock.hpp"

namespace dz::ai_minutes {

inline constexpr std::string_view kImportLockFileName = ".imports.lock";
inline constexpr std::string_view kImportInterruptedText = "导入被中断，音频未完整导入，请重新导入";

// The shared lock of a running import, waited for a short bounded time (a
// listing holds the exclusive one only while it repairs). Nothing when it
// cannot be had: the import then runs without it.
std::optional<FileLock> hold_import_running();
// The exclusive lock, without waiting: nothing while an import runs.
std::optional<FileLock> try_hold_no_import_running();

// The hidden name an import copies into before the copy is renamed into
// place: "original.wav" is copied as ".original.wav.part".
std::filesystem::path import_partial_path(const std::filesystem::path& copy);
// Whether a file name in a session folder is such a hidden partial copy.
bool is_import_partial_name(std::string_view name);
// Removes the hidden partial copies (regular files only, links are left)
// from a session folder; best effort.
void remove_import_partials(const std::filesystem::path& folder);

}  // namespace dz::ai_minutes
