#pragma once
// What an import leaves while it copies, and what the listing's repair of a
// cut-off import removes: the hidden partial copy beside the session's
// record. Whether an import runs is told by its session's work lock
// (session_work_lock.hpp), which it holds from before its first record until
// its last save.
#include <filesystem>
#include <string_view>

namespace dz::ai_minutes {

inline constexpr std::string_view kImportInterruptedText = "导入被中断，音频未完整导入，请重新导入";

// The hidden name an import copies into before the copy is renamed into
// place: "original.wav" is copied as ".original.wav.part".
std::filesystem::path import_partial_path(const std::filesystem::path& copy);
// Whether a file name in a session folder is such a hidden partial copy.
bool is_import_partial_name(std::string_view name);
// Removes the hidden partial copies (regular files only, links are left)
// from a session folder, which is itself never reached through a link; best
// effort.
void remove_import_partials(const std::filesystem::path& folder);

}  // namespace dz::ai_minutes
