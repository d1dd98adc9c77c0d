/*
 * Polls for a call file on a detached thread, hands each call it finds to the command dispatcher
 * and leaves the answer, or a parse failure, in a reply file beside it.
 */
#include "sim/app/sim_invoke.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "commands/command_request.hpp"
#include "common/json.hpp"

namespace dz::sim {

namespace {

void write_reply(const std::string& file, bool ok, const std::string& json_text) {
  Json value = Json::parse(json_text, nullptr, false);
  const Json reply{{"ok", ok}, {"value", value.is_discarded() ? Json(json_text) : value}};
  const std::string part = file + ".reply.part";
  // The unnamed stream closes at the end of this statement, so the rename puts a complete reply in
  // place and a reader never sees half of one.
  std::ofstream(part) << reply.dump() << "\n";
  std::filesystem::rename(part, file + ".reply");
}

}  // namespace

void start_invoke_from_file(std::string file) {
  std::thread([file = std::move(file)] {
    // One deadline serves the whole thread, later calls included, and it is looked at only while
    // the file is absent.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    for (;;) {
      std::error_code ec;
      while (!std::filesystem::exists(file, ec)) {
        if (std::chrono::steady_clock::now() > end) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      std::ifstream in(file);
      const Json call = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
      // Closed before the rename, because Windows refuses to rename a file this stream still holds
      // open.
      in.close();
      std::filesystem::rename(file, file + ".taken", ec);
      if (call.is_discarded() || !call.contains("cmd")) {
        write_reply(file, false, Json("the call file is not {\"cmd\": ..., \"args\": ...}").dump());
        continue;
      }
      commands::handle_command(commands::CommandRequest{
          call["cmd"].get<std::string>(), commands::Payload(call.value("args", Json::object())),
          commands::CommandReply([file](bool ok, std::string json_text) { write_reply(file, ok, json_text); }),
          commands::AppHandle{}});
    }
  }).detach();
}

}  // namespace dz::sim
