#pragma once
// The work of the page's commands that the program's end would cut off: a
// firmware write (over HID or a serial console), a download (firmware or the
// installer) and a recording. Where no tray shows the icon, a close of the
// window ends the program only while none of it runs.
#include "commands/command_request.hpp"

namespace dz::commands {

// When `request` starts such work, its reply is wrapped so that the work
// counts as running until the request has been answered (or its reply dropped,
// which answers too).
void track_long_work(CommandRequest& request);

// Whether a tracked request is still unanswered or a recording runs.
bool long_work_running();

}  // namespace dz::commands
