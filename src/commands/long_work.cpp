#include "commands/long_work.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "ai_minutes_service/capture_commands.hpp"

namespace dz::commands {
namespace {

// The commands that answer only once their work has ended. A recording goes
// on after its start has been answered and is asked for separately.
constexpr std::string_view kLongWork[] = {"prepare_upgrade", "serial_upgrade", "download_firmware_update",
                                          "download_app_installer"};

std::atomic<int>& running_requests() {
  static std::atomic<int> count{0};
  return count;
}

// Held by the wrapped reply until it has answered.
struct RunningRequest {
  RunningRequest() { ++running_requests(); }
  ~RunningRequest() { --running_requests(); }
  RunningRequest(const RunningRequest&) = delete;
  RunningRequest& operator=(const RunningRequest&) = delete;
};

}  // namespace

void track_long_work(CommandRequest& request) {
  bool tracked = false;
  for (std::string_view name : kLongWork) tracked |= request.command == name;
  if (!tracked || request.reply.answered()) return;
  auto running = std::make_shared<RunningRequest>();
  auto inner = std::make_shared<CommandReply>(std::move(request.reply));
  request.reply = CommandReply([inner, running](bool ok, std::string json_text) mutable {
    // The work has ended before anyone hears of it: a close right after the
    // answer already finds nothing running.
    running.reset();
    inner->answer(ok, std::move(json_text));
  });
}

bool long_work_running() { return running_requests().load() > 0 || ai_minutes::recording_running(); }

}  // namespace dz::commands
