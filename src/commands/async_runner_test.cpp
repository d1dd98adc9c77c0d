/*
 * Checks how asynchronous commands are run and answered: beside other commands, with a missing
 * argument, with a throwing body and many at once. Each test fills its own table, then uses
 * start_call and await_answer where work must overlap, or call where only the answer counts.
 * Bodies share gates, promises and counters with the test by reference, so their answers must be
 * in before these go out of scope.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/commands/test_support.hpp"

namespace dz::commands {
namespace {

using namespace std::chrono_literals;
using testing::await_answer;
using testing::call;
using testing::start_call;

// A latch the test opens; bodies wait on it with a generous bound.
struct Gate {
  std::promise<void> open_promise;
  // Initialised from open_promise, so it must stay declared after it.
  std::shared_future<void> opened = open_promise.get_future().share();
  void open() { open_promise.set_value(); }
  // False after 20 seconds without open(), so a stuck test ends in an error answer and not in a
  // hang.
  bool wait() const { return opened.wait_for(20s) == std::future_status::ready; }
};

TEST(AsyncCommands, AnsweredWhileOtherCommandsRun) {
  Gate release_long, release_sync;
  std::promise<void> sync_started;
  CommandTable table;
  table.add(async_command("long_upgrade", "升级任务失败：{}", Args<arg::Text>{{"path"}},
                          [&](std::string path) -> Result<Json> {
                            if (!release_long.wait()) return Err("gate never opened");
                            return Json{{"path", path}};
                          }));
  table.add(async_command("quick_list", "串口枚举失败：{}", Args<>{}, []() -> Result<Json> { return Json::array(); }));
  table.add(sync_command("slow_status", Args<>{}, [&]() -> Result<Json> {
    // A promise takes one value only, so this row can run just once in the test.
    sync_started.set_value();
    if (!release_sync.wait()) return Err("gate never opened");
    return Json("status");
  }));

  // A long asynchronous command is handed over and does not hold the caller.
  auto long_rx = start_call(table, "long_upgrade", Json{{"path", "p1"}});
  // A second asynchronous one and a synchronous one are answered meanwhile.
  EXPECT_EQ(call(table, "quick_list", Json::object()).text, "[]");

  // While a synchronous command occupies the command thread, the long one finishes and answers.
  std::thread command_thread([&] { EXPECT_EQ(call(table, "slow_status", Json::object()).text, "\"status\""); });
  // From here slow_status is known to be inside its body, blocked on release_sync; without this
  // wait the long command could finish before the two overlap.
  ASSERT_EQ(sync_started.get_future().wait_for(20s), std::future_status::ready);
  release_long.open();
  // Awaited before release_sync opens: an answer that needed the command thread could not arrive
  // here.
  auto long_answer = await_answer(long_rx);
  ASSERT_TRUE(long_answer);
  EXPECT_TRUE(long_answer->ok);
  EXPECT_EQ(long_answer->text, R"({"path":"p1"})");
  release_sync.open();
  command_thread.join();
}

TEST(AsyncCommands, ArgumentFailureIsAnsweredInTheDispatcherWords) {
  int runs = 0;
  CommandTable table;
  table.add(async_command("prepare_upgrade", "升级任务失败：{}",
                          Args<arg::App, arg::Text, arg::Bool, arg::OptionalText>{{"", "path", "force", "requestId"}},
                          [&](AppHandle, std::string, bool force, std::optional<std::string> id) -> Result<Json> {
                            ++runs;
                            return Json{{"force", force}, {"requestId", id ? Json(*id) : Json(nullptr)}};
                          }));
  // `path` is present and `force` is not, so extraction stops at the third argument; `requestId`
  // is never looked at and the body is skipped.
  auto missing = call(table, "prepare_upgrade", Json{{"path", "p"}});
  EXPECT_EQ(missing.error(),
            "invalid args `force` for command `prepare_upgrade`: command prepare_upgrade missing required key force");
  EXPECT_EQ(runs, 0);
  // An explicit false counts as present, while the absent optional `requestId` reaches the body as
  // nullopt and is written as null.
  auto ran = call(table, "prepare_upgrade", Json{{"path", "p"}, {"force", false}});
  EXPECT_EQ(ran.text, R"({"force":false,"requestId":null})");
}

TEST(AsyncCommands, CrashingBodyIsAnsweredWithItsTextAndTheProcessGoesOn) {
  CommandTable table;
  table.add(async_command("prepare_upgrade", "升级任务失败：{}", Args<>{},
                          []() -> Result<Json> { throw std::runtime_error("index out of range"); }));
  // An int is no std::exception and carries no text, so the expected answer ends at "panicked"
  // with no message part.
  table.add(async_command("serial_upgrade", "串口升级任务失败：{}", Args<>{}, []() -> Result<Json> { throw 42; }));
  table.add(async_command("detect_rx_serial_port", "串口探测失败：{}", Args<>{},
                          []() -> Result<Json> { return Err("没有可用串口"); }));

  auto crashed = call(table, "prepare_upgrade", Json::object());
  EXPECT_FALSE(crashed.ok);
  // The crash text's "{}" is replaced by the task's description; only its start and end are
  // checked, and what stands after "task " is left open.
  EXPECT_TRUE(crashed.error().starts_with("升级任务失败：task ")) << crashed.error();
  EXPECT_TRUE(crashed.error().ends_with(" panicked with message \"index out of range\"")) << crashed.error();

  auto odd = call(table, "serial_upgrade", Json::object());
  EXPECT_TRUE(odd.error().starts_with("串口升级任务失败：task ")) << odd.error();
  EXPECT_TRUE(odd.error().ends_with(" panicked")) << odd.error();

  // The body's own error passes unchanged, and the pool still serves.
  EXPECT_EQ(call(table, "detect_rx_serial_port", Json::object()).error(), "没有可用串口");
}

TEST(AsyncCommands, ManyCallsRunAtOnce) {
  // Each call waits for all the others to have started: this only finishes
  // when every body runs on its own thread at the same moment.
  constexpr int kCalls = 8;
  std::atomic<int> started{0};
  CommandTable table;
  table.add(async_command("list_serial_ports", "串口枚举失败：{}", Args<>{}, [&]() -> Result<Json> {
    // The eighth body brings the count to 8 and lets the others go. With only seven running at
    // once the count would stay at 7 until the deadline, and they would answer false.
    started.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (started.load() < kCalls && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return Json(started.load() >= kCalls);
  }));
  std::vector<OneShotReceiver<testing::Answer>> pending;
  // All calls start before any is awaited; awaiting inside this loop would leave the first body
  // alone until its deadline.
  for (int i = 0; i < kCalls; ++i) pending.push_back(start_call(table, "list_serial_ports", Json::object()));
  for (auto& rx : pending) {
    // Longer than the bodies' 20 seconds, so a stalled run shows as the answer "false" and not as
    // a missing answer.
    auto answer = await_answer(rx, 30s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, "true");
  }
}

}  // namespace
}  // namespace dz::commands
