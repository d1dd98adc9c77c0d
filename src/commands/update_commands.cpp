// The online update rows: the application's version, update check, installer
// download, install and open; the firmware check, download and cancel.
#include "app_update_service/app_update_service.hpp"
#include "commands/command_registry.hpp"
#include "commands/command_request.hpp"
#include "downloads/partial_files.hpp"
#include "firmware_update_service/firmware_update_service.hpp"

namespace dz::commands {
namespace {

using PackageArg = arg::Record<firmware_update::FirmwarePackageEntry, firmware_update::read_firmware_package_entry>;

// Adds the application and firmware update rows to the command table and clears partial files from
// both download caches. The row bodies hand decoded arguments to app_update or firmware_update and
// answer the result as JSON or pass on the error; install and open have no data to return and
// answer null. Both downloads and the firmware check are asynchronous, the other rows synchronous.
// A firmware download and its cancel meet through the request id, which the page must send the
// same in both.
Result<Json> null_or_error(const Status& status) {
  if (!status) return Err(status.error());
  return Json(nullptr);
}

}  // namespace

// Registration does not call this, so the program has to do so itself.
void remove_stale_downloads() {
  downloads::remove_stale_partials(firmware_update::kFirmwareCacheFolder);
  downloads::remove_stale_partials(app_update::kInstallerCacheFolder);
}

void register_update_commands(CommandTable& table, platform::Launcher& launcher) {
  table.add(sync_command("get_app_version", Args<>{}, []() -> Result<Json> {
    return app_update::to_json(app_update::get_app_version());
  }));
  table.add(sync_command("check_app_update", Args<arg::OptionalText>{{"sourceUrl"}},
                         [](std::optional<std::string> source_url) -> Result<Json> {
                           auto info = app_update::check_app_update(source_url);
                           if (!info) return Err(std::move(info.error()));
                           return app_update::to_json(*info);
                         }));
  // The first name is empty because the application handle comes with the call and not from a JSON
  // key. The names pair with the argument types by position, so both lists must change together.
  table.add(async_command(
      "download_app_installer", "安装包下载任务失败：{}",
      Args<arg::App, arg::Text, arg::OptionalText, arg::OptionalU64, arg::OptionalText>{
          {"", "url", "sha256", "size", "requestId"}},
      [](AppHandle app, std::string url, std::optional<std::string> sha256, std::optional<uint64_t> size,
         std::optional<std::string> request_id) -> Result<Json> {
        auto file = app_update::download_app_installer(url, sha256, size, request_id, app.events);
        if (!file) return Err(std::move(file.error()));
        return downloads::to_json(*file);
      }));
  table.add(sync_command("install_app_update", Args<arg::App, arg::Text>{{"", "path"}},
                         [](AppHandle app, std::string path) -> Result<Json> {
                           // The exit callback is handed on and not called here, which leaves the
                           // moment of closing the application to the install step.
                           return null_or_error(app_update::install_app_update(path, app.request_exit));
                         }));
  // The launcher is captured by reference and must live as long as this row can be called.
  table.add(sync_command("open_app_installer", Args<arg::Text>{{"path"}}, [&launcher](std::string path) -> Result<Json> {
    return null_or_error(app_update::open_app_installer(path, launcher));
  }));
  table.add(async_command(
      "check_firmware_update", "固件检查任务失败：{}",
      Args<arg::OptionalText, arg::Text, arg::OptionalText>{{"sourceUrl", "target", "currentVersion"}},
      [](std::optional<std::string> source_url, std::string target,
         std::optional<std::string> current_version) -> Result<Json> {
        auto info = firmware_update::check_firmware_update(source_url, target, current_version);
        if (!info) return Err(std::move(info.error()));
        return firmware_update::to_json(*info);
      }));
  // The package is the entry that check_firmware_update answered, sent back by the page. It is
  // decoded before the body runs, so an entry without a version is refused before a download
  // starts.
  table.add(async_command("download_firmware_update", "固件下载任务失败：{}",
                          Args<arg::App, PackageArg, arg::OptionalText>{{"", "package", "requestId"}},
                          [](AppHandle app, firmware_update::FirmwarePackageEntry package,
                             std::optional<std::string> request_id) -> Result<Json> {
                            auto file = firmware_update::download_firmware_update(package, request_id, app.events);
                            if (!file) return Err(std::move(file.error()));
                            return downloads::to_json(*file);
                          }));
  table.add(sync_command("cancel_firmware_update", Args<arg::Text>{{"requestId"}},
                         [](std::string request_id) -> Result<Json> {
                           // An id with no running download is not an error: the row answers
                           // false, and true when it found one to cancel.
                           auto found = firmware_update::cancel_firmware_update(request_id);
                           if (!found) return Err(std::move(found.error()));
                           return Json(*found);
                         }));
}

}  // namespace dz::commands
