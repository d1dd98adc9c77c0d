// The AI minutes rows: audio inputs, sessions (list, get, import, delete,
// reveal, export) and the recording's start and stop.
#include "ai_minutes_service/minutes_export.hpp"
#include "ai_minutes_service/recording.hpp"
#include "ai_minutes_service/session_files.hpp"
#include "ai_minutes_service/session_listing.hpp"
#include "commands/command_registry.hpp"
#include "platform/audio/audio_host.hpp"

namespace dz::commands {
namespace {

using namespace dz::ai_minutes;

// Sessions are written straight to the answer's text: a transcript of
// thousands of segments is never built as a JSON tree.
Result<JsonText> session_answer(Result<AiMinutesSession> session) {
  // The error text reaches the caller unchanged.
  if (!session) return Err(std::move(session.error()));
  return JsonText{session_compact_text(*session)};
}

// Turns a result without a value into an answer: success becomes JSON null, failure keeps its
// text.
Result<Json> null_answer(Status status) {
  if (!status) return Err(std::move(status.error()));
  return Json(nullptr);
}

}  // namespace

// Adds the AI minutes rows to the table. The launcher is captured by reference and must outlive
// the table, while deleter and timings are copied into the handlers that use them. Keys, argument
// kinds and handler parameters match by position, so swapping two optional texts in just one of
// these places would still compile and mix up their values.
void register_ai_minutes_commands(CommandTable& table, platform::Launcher& launcher, CloudJobDeleter deleter,
                                  AiMinutesTimings timings) {
  table.add(sync_command("ai_minutes_list_audio_inputs", Args<>{}, []() -> Result<Json> {
    // An audio host must be installed by the time this row runs, since the pointer is dereferenced
    // here.
    auto inputs = ai_minutes_list_audio_inputs(*platform::audio_host());
    if (!inputs) return Err(std::move(inputs.error()));
    Json out = Json::array();
    for (const auto& input : *inputs) out.push_back(to_json(input));
    return out;
  }));
  // The listing arrives as finished JSON text and is passed on without being parsed again.
  table.add(sync_command("ai_minutes_list_sessions", Args<>{}, []() -> Result<JsonText> {
    auto text = ai_minutes_list_sessions_text();
    if (!text) return Err(std::move(text.error()));
    return JsonText{std::move(*text)};
  }));
  table.add(sync_command("ai_minutes_get_session", Args<arg::Text>{{"sessionId"}},
                         [](const std::string& id) { return session_answer(ai_minutes_get_session(id)); }));
  // The first key is empty because the application handle comes from the request, not from its
  // payload. The other five may be absent or null. A channel count must be a JSON integer from 0
  // to 65535; the text "4" is refused before the handler runs.
  table.add(sync_command(
      "ai_minutes_start_capture",
      Args<arg::App, arg::OptionalText, arg::OptionalText, arg::OptionalU16, arg::OptionalText, arg::OptionalText>{
          {"", "title", "deviceId", "desiredChannels", "scene", "mode"}},
      [timings](const AppHandle& app, std::optional<std::string> title, std::optional<std::string> device,
                std::optional<uint16_t> channels, std::optional<std::string> scene, std::optional<std::string> mode) {
        // The sink goes on receiving events after this call has answered, so it must stay alive
        // until the recording has ended.
        return session_answer(ai_minutes_start_capture(
            platform::audio_host(), app.events,
            StartCaptureArgs{std::move(title), std::move(device), channels, std::move(scene), std::move(mode)},
            timings));
      }));
  table.add(sync_command("ai_minutes_stop_capture", Args<arg::Text>{{"sessionId"}}, [timings](const std::string& id) {
    return session_answer(ai_minutes_stop_capture(id, timings));
  }));
  // Only the path is required. Without a title the session is named after the file, so take.wav
  // gives "take".
  table.add(sync_command(
      "ai_minutes_import_audio", Args<arg::Text, arg::OptionalText, arg::OptionalText, arg::OptionalText>{
                                     {"path", "title", "scene", "mode"}},
      [](const std::string& path, const std::optional<std::string>& title, const std::optional<std::string>& scene,
         const std::optional<std::string>& mode) {
        return session_answer(ai_minutes_import_audio(path, title, scene, mode));
      }));
  // The service address and token are optional, so a session can be deleted without them. The
  // deleter is passed along for the cloud side.
  table.add(sync_command("ai_minutes_delete_session",
                         Args<arg::Text, arg::OptionalText, arg::OptionalText>{{"sessionId", "apiBase", "token"}},
                         [deleter, timings](const std::string& id, const std::optional<std::string>& base,
                                            const std::optional<std::string>& token) {
                           return null_answer(ai_minutes_delete_session(id, base, token, deleter, timings));
                         }));
  // Opens the session's folder through the launcher and answers null.
  table.add(sync_command("ai_minutes_reveal_session", Args<arg::Text>{{"sessionId"}},
                         [&launcher](const std::string& id) {
                           return null_answer(ai_minutes_reveal_session(id, launcher));
                         }));
  // All three keys are required. A session without a transcript or minutes is refused, and that
  // error is passed on as it is.
  table.add(sync_command("ai_minutes_export_session",
                         Args<arg::Text, arg::Text, arg::Text>{{"sessionId", "format", "targetPath"}},
                         [](const std::string& id, const std::string& format, const std::string& target) -> Result<Json> {
                           auto written = ai_minutes_export_session(id, format, target);
                           if (!written) return Err(std::move(written.error()));
                           return Json(*written);
                         }));
}

}  // namespace dz::commands
