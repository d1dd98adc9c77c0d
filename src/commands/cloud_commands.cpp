// The cloud rows: sign-in, session check, sign-out, the account page and the
// upload of an AI minutes session.
#include "cloud/account_client.hpp"
#include "cloud/cloud_job.hpp"
#include "cloud/upload_client.hpp"
#include "cloud/upload_command.hpp"
#include "commands/command_registry.hpp"

namespace dz::commands {

// Adds the rows to the given table. The open_account_page row keeps a reference to `launcher`, so
// the launcher must outlive the table.
void register_cloud_commands(CommandTable& table, platform::Launcher& launcher) {
  using namespace dz::cloud;
  // The keys pair with the kinds by position, and the body's parameters follow the same order;
  // moving one means moving all three.
  table.add(sync_command(
      "auth_login",
      Args<arg::OptionalText, arg::Text, arg::Text, arg::OptionalText, arg::OptionalText>{
          {"apiBase", "identifier", "password", "locale", "timezone"}},
      [](std::optional<std::string> base, std::string identifier, std::string password,
         std::optional<std::string> locale, std::optional<std::string> timezone) -> Result<Json> {
        auto session = auth_login(LoginArgs{std::move(base), std::move(identifier), std::move(password),
                                            std::move(locale), std::move(timezone)});
        if (!session) return Err(std::move(session.error()));
        return to_json(*session);
      }));
  table.add(sync_command("auth_session", Args<arg::OptionalText, arg::Text>{{"apiBase", "token"}},
                         [](const std::optional<std::string>& base, const std::string& token) -> Result<Json> {
                           auto user = auth_session(base, token);
                           if (!user) return Err(std::move(user.error()));
                           // Three outcomes are kept apart: a failed check is an error, a check
                           // that finds no user is a successful null, and a user is answered as
                           // JSON.
                           if (!*user) return Json(nullptr);
                           return to_json(**user);
                         }));
  table.add(sync_command("auth_logout", Args<arg::OptionalText, arg::Text>{{"apiBase", "token"}},
                         [](const std::optional<std::string>& base, const std::string& token) -> Result<Json> {
                           if (auto done = auth_logout(base, token); !done) return Err(std::move(done.error()));
                           // There is nothing to return, so success is answered as the JSON text
                           // null.
                           return Json(nullptr);
                         }));
  table.add(sync_command("open_account_page", Args<arg::Text>{{"mode"}},
                         [&launcher](const std::string& mode) -> Result<Json> {
                           if (auto opened = open_account_page(mode, launcher); !opened) {
                             return Err(std::move(opened.error()));
                           }
                           return Json(nullptr);
                         }));
  // The only asynchronous row here. The empty key belongs to the application handle, which comes
  // from the request and not from the payload; its event sink is handed to the upload.
  table.add(async_command("ai_minutes_upload_session", "上传任务异常退出：{}",
                          Args<arg::App, arg::Text, arg::Text, arg::Text>{{"", "apiBase", "token", "sessionId"}},
                          [](AppHandle app, std::string base, std::string token, std::string id) -> Result<JsonText> {
                            auto job = ai_minutes_upload_session(app.events, base, token, id);
                            // A returned error reaches the page unchanged; the crash text above is
                            // used only when the body throws.
                            if (!job) return Err(std::move(job.error()));
                            // The response is JSON text already. JsonText selects the write_result
                            // overload that passes it on, whereas a Json made from the string
                            // would be written as a quoted string.
                            return JsonText{ai_minutes_upload_response(*job)};
                          }));
}

}  // namespace dz::commands
