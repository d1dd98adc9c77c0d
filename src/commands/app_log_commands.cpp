// The application log and diagnostics rows.
#include "app_log/app_log.hpp"
#include "app_log/diagnostics.hpp"
#include "commands/command_registry.hpp"
#include "platform/process/launcher.hpp"

namespace dz::commands {

namespace {

// Turns a text result into a JSON string answer; an error keeps its text.
Result<Json> text_json(Result<std::string> text) {
  if (!text) return Err(std::move(text.error()));
  return Json(std::move(*text));
}

}  // namespace

// Adds the log and diagnostics rows to the table. The folder row keeps a reference to the
// launcher, which must therefore outlive the table.
void register_app_log_commands(CommandTable& table, platform::Launcher& launcher) {
  table.add(sync_command("append_app_log", Args<arg::Text>{{"line"}},
                         [](const std::string& line) { return text_json(app_log::append_app_log(line)); }));
  table.add(sync_command("get_log_dir", Args<>{}, [] { return text_json(app_log::get_log_dir()); }));
  // Creates the logs folder when needed and opens it in the file manager
  // without waiting.
  table.add(sync_command("open_log_dir", Args<>{}, [&launcher]() -> Result<Json> {
    auto dir = app_log::get_log_dir();
    // Without a folder the launcher is not called, and the error goes out without the prefix used
    // for a failed opening.
    if (!dir) return Err(std::move(dir.error()));
    if (auto opened = launcher.open_folder(*dir); !opened) return Err("打开日志文件夹失败：" + opened.error());
    return Json(nullptr);
  }));
  // Any JSON value is accepted, null included, but the key itself must be present.
  table.add(sync_command("export_diagnostics", Args<arg::JsonValue>{{"payload"}},
                         [](const Json& payload) { return text_json(app_log::export_diagnostics(payload)); }));
}

}  // namespace dz::commands
