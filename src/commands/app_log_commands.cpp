// The application log and diagnostics rows.
#include "app_log/app_log.hpp"
#include "app_log/diagnostics.hpp"
#include "commands/command_registry.hpp"

namespace dz::commands {

namespace {

Result<Json> as_json(Result<std::string> text) {
  if (!text) return Err(std::move(text.error()));
  return Json(std::move(*text));
}

}  // namespace

void register_app_log_commands(CommandTable& table, platform::Launcher& launcher) {
  table.add(sync_command("append_app_log", Args<arg::Text>{{"line"}},
                         [](const std::string& line) { return as_json(app_log::append_app_log(line)); }));
  table.add(sync_command("get_log_dir", Args<>{}, [] { return as_json(app_log::get_log_dir()); }));
  table.add(sync_command("open_log_dir", Args<>{}, [&launcher]() -> Result<Json> {
    if (auto opened = app_log::open_log_dir(launcher); !opened) return Err(std::move(opened.error()));
    return Json(nullptr);
  }));
  table.add(sync_command("export_diagnostics", Args<arg::JsonValue>{{"payload"}},
                         [](const Json& payload) { return as_json(app_log::export_diagnostics(payload)); }));
}

}  // namespace dz::commands
