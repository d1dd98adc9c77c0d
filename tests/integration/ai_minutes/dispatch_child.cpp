// A child process that makes one page call through the real command
// dispatcher, as the desktop program's command thread does, with the data
// folder of its LOCALAPPDATA, and prints the answer:
//   dispatch_child COMMAND ARGS_JSON   prints "ANSWER <ok 0|1> <JSON text>"
//                                      (or "NO_ANSWER" when none came within
//                                      a minute)
//   dispatch_child COMMAND ARGS_JSON FILE_LIMIT
//                                      the same with RLIMIT_FSIZE at
//                                      FILE_LIMIT bytes: a write past it ends
//                                      the process (SIGXFSZ), as a crash in
//                                      the middle of it would
//   dispatch_child --start-sweeps      runs what the desktop program's start
//                                      sweeps, then prints "SWEPT"
// Test-only.
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <future>
#include <string>

#include "app_log/pending_exports.hpp"
#include "commands/command_request.hpp"
#include "common/json.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--start-sweeps") {
    dz::app_log::sweep_pending_exports();
    std::printf("SWEPT\n");
    return 0;
  }
  if (argc != 3 && argc != 4) return 2;
  if (argc == 4) {
    const rlim_t bytes = std::strtoull(argv[3], nullptr, 10);
    rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
  }
  const dz::Json args = dz::Json::parse(argv[2], nullptr, false);
  if (args.is_discarded()) return 2;
  std::promise<std::pair<bool, std::string>> answered;
  auto answer = answered.get_future();
  dz::commands::handle_command(dz::commands::CommandRequest{
      argv[1], dz::commands::Payload(args),
      dz::commands::CommandReply([&answered](bool ok, std::string json_text) {
        answered.set_value({ok, std::move(json_text)});
      }),
      dz::commands::AppHandle{}});
  if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    std::printf("NO_ANSWER\n");
    return 1;
  }
  const auto [ok, text] = answer.get();
  std::printf("ANSWER %d %s\n", ok ? 1 : 0, text.c_str());
  std::fflush(stdout);
  return 0;
}
