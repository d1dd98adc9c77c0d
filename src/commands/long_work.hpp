#pragma once
// The work of the page's commands that the program's end would cut off: a
// firmware write (over HID or a serial console), a download (firmware or the
// installer), a recording, an audio import, an upload to the cloud, a minutes
// export and a diagnostics export. Where no tray shows the icon, a close of
// the window ends the program only while none of it runs (nor any of the
// page's own, such as an upgrade waiting for its verdict).
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_request.hpp"

namespace dz::commands {

// The kinds of running work, as the page names them in its close notice.
inline constexpr std::string_view kWorkWrite = "write";
inline constexpr std::string_view kWorkFirmwareDownload = "firmwareDownload";
inline constexpr std::string_view kWorkInstallerDownload = "installerDownload";
inline constexpr std::string_view kWorkRecording = "recording";
inline constexpr std::string_view kWorkImport = "import";
inline constexpr std::string_view kWorkUpload = "upload";
inline constexpr std::string_view kWorkMinutesExport = "minutesExport";
inline constexpr std::string_view kWorkDiagnosticsExport = "diagnosticsExport";

// When `request` starts such work, its reply is wrapped so that the work
// counts as running until the request has been answered (or its reply dropped,
// which answers too).
void track_long_work(CommandRequest& request);

// The kinds that run now, each once, in the order of the constants above.
std::vector<std::string> long_work_running();

}  // namespace dz::commands
