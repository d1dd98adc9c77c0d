#pragma once
// The desktop's request to show files selected: the ShowItems call of the
// org.freedesktop.FileManager1 service on the session bus, which the file
// managers of the common desktops answer (and the bus starts on demand).
#include <chrono>
#include <filesystem>

namespace dz::platform {

// How long a file manager may take to answer before the folder is opened
// through xdg-open instead.
inline constexpr std::chrono::milliseconds kShowItemsBound{5000};

// True when a file manager answered the call for `file` within `bound`. The
// call runs on a thread of its own, which ends by itself after a late answer.
bool show_items(const std::filesystem::path& file, std::chrono::milliseconds bound = kShowItemsBound);

}  // namespace dz::platform
