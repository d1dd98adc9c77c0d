#include "commands/long_work.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <utility>

#include "ai_minutes_service/recording.hpp"

namespace dz::commands {
namespace {

// The commands that answer only once their work has ended, with the kind of
// that work. A recording goes on after its start has been answered and is
// asked for separately.
constexpr std::pair<std::string_view, std::string_view> kLongWork[] = {
    {"prepare_upgrade", kWorkWrite},
    {"serial_upgrade", kWorkWrite},
    {"download_firmware_update", kWorkFirmwareDownload},
    {"download_app_installer", kWorkInstallerDownload},
    {"ai_minutes_import_audio", kWorkImport},
    {"ai_minutes_upload_session", kWorkUpload},
    {"ai_minutes_export_session", kWorkMinutesExport},
    {"export_diagnostics", kWorkDiagnosticsExport},
};

// The kinds in the order they are listed, recording among them.
constexpr std::array<std::string_view, 8> kKinds{kWorkWrite,  kWorkFirmwareDownload, kWorkInstallerDownload,
                                                 kWorkRecording, kWorkImport,  kWorkUpload,
                                                 kWorkMinutesExport, kWorkDiagnosticsExport};

// Unanswered requests per kind (by its place in kKinds).
std::array<std::atomic<int>, kKinds.size()>& running_requests() {
  static std::array<std::atomic<int>, kKinds.size()> counts{};
  return counts;
}

size_t kind_index(std::string_view kind) {
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i] == kind) return i;
  }
  return kKinds.size();
}

// Held by the wrapped reply until it has answered.
struct RunningRequest {
  explicit RunningRequest(size_t index) : index(index) { ++running_requests()[index]; }
  ~RunningRequest() { --running_requests()[index]; }
  RunningRequest(const RunningRequest&) = delete;
  RunningRequest& operator=(const RunningRequest&) = delete;
  size_t index;
};

}  // namespace

void track_long_work(CommandRequest& request) {
  size_t index = kKinds.size();
  for (const auto& [name, kind] : kLongWork) {
    if (request.command == name) index = kind_index(kind);
  }
  if (index == kKinds.size() || request.reply.answered()) return;
  auto running = std::make_shared<RunningRequest>(index);
  auto inner = std::make_shared<CommandReply>(std::move(request.reply));
  request.reply = CommandReply([inner, running](bool ok, std::string json_text) mutable {
    // The work has ended before anyone hears of it: a close right after the
    // answer already finds nothing running.
    running.reset();
    inner->answer(ok, std::move(json_text));
  });
}

std::vector<std::string> long_work_running() {
  std::vector<std::string> kinds;
  for (size_t i = 0; i < kKinds.size(); ++i) {
    const bool running = kKinds[i] == kWorkRecording ? ai_minutes::recording_running() : running_requests()[i].load() > 0;
    if (running) kinds.emplace_back(kKinds[i]);
  }
  return kinds;
}

}  // namespace dz::commands
