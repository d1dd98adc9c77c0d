// The receiver's screen rows: capture, UI state, UI input and the captures folder.
#include "commands/command_registry.hpp"
#include "ui_capture_service/capture_files.hpp"
#include "ui_capture_service/screen_capture.hpp"
#include "ui_capture_service/ui_input.hpp"
#include "ui_capture_service/ui_state.hpp"

namespace dz::commands {

namespace ucs = ui_capture_service;

namespace {

using ActionArg = arg::Record<ucs::UiInputAction, ucs::extract_ui_input_action>;

}  // namespace

// Adds five synchronous rows to the command table, which turn named JSON arguments into calls on
// ui_capture_service and the outcome into JSON. The capture, state and input rows keep their own
// copy of the timings, so the caller's object may go away after registration. The row that opens
// the folder holds only a reference to the launcher, which must outlive the table's use.
void register_screen_commands(CommandTable& table, platform::Launcher& launcher, const ucs::Timings& timings) {
  table.add(sync_command("capture_ui_screen", Args<arg::Text, arg::OptionalText>{{"path", "label"}},
                         [timings](std::string path, std::optional<std::string> label) {
                           ucs::UiCaptureRequest request{path, std::move(label), timings.capture_request_ms};
                           return as_json(ucs::ui_capture_job("UI capture", timings.capture_wait, std::move(request),
                                                              timings));
                         }));
  table.add(sync_command("query_ui_state", Args<arg::Text>{{"path"}}, [timings](std::string path) {
    return as_json(ucs::ui_state_job("UI state", timings.state_wait, std::move(path), timings));
  }));
  // The action is decoded before this body runs, so an x of 70000 is refused as invalid args; a
  // tap without x decodes and is refused later with its own message.
  table.add(sync_command("send_ui_input", Args<arg::Text, ActionArg>{{"path", "action"}},
                         [timings](std::string path, ucs::UiInputAction action) {
                           ucs::UiInputRequest request{path, std::move(action), false};
                           return as_json(ucs::ui_input_job("UI input", timings.input_wait, std::move(request), timings));
                         }));
  table.add(sync_command("get_capture_dir", Args<>{}, []() -> Result<Json> {
    auto dir = ucs::get_capture_dir();
    if (!dir) return Err(std::move(dir.error()));
    return Json(std::move(*dir));
  }));
  table.add(sync_command("open_capture_dir", Args<>{}, [&launcher]() -> Result<Json> {
    if (auto opened = ucs::open_capture_dir(launcher); !opened) return Err(std::move(opened.error()));
    // A success without data is answered as null.
    return Json(nullptr);
  }));
}

}  // namespace dz::commands
