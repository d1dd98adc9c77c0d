/*
 * Exercises the worker's thread: lazy start, context retries, error replies, time limits and
 * strict one-at-a-time service. Each test owns a worker over its own simulator, so the
 * process-wide worker is not involved. Calls go in through the public methods, and the simulator's
 * call log then shows what reached the library, from which thread and when. Several tests depend
 * on an enumeration delay being much longer than the reply wait, so those durations have to be
 * changed together.
 */
#include "hid_transport/hid_worker.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "sim/simulator.hpp"

namespace dz::hid_transport {
namespace {

using namespace std::chrono_literals;

// The simulator must be declared before the worker: it is needed to construct the worker, and it
// has to outlive the worker's thread, which the worker's destructor joins.
struct LocalWorker {
  explicit LocalWorker(Timings timings = {}) : worker(sim.hid_library(), timings) {}
  sim::Simulator sim;
  HidWorker worker;
};

TEST(HidWorker, RetriesAFailedContextUntilTheLibraryComesUp) {
  LocalWorker w;
  w.sim.plug(sim::DeviceModel::receiver());
  // Two failures use up the attempt at thread start and the retry for the first request, leaving
  // the third attempt to succeed.
  w.sim.fail_context_creations(2, "no hidraw access");
  ::testing::internal::CaptureStderr();
  auto first = w.worker.list();  // fails at thread start and once more before the answer
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "hid worker error: HID 初始化失败");
  EXPECT_NE(err.find("HID 初始化失败: no hidraw access\n"), std::string::npos) << err;

  auto second = w.worker.list();  // the library is available now: no restart needed
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->size(), 4u);
  // Two failed creations plus the successful one.
  EXPECT_EQ(w.sim.calls_of(sim::CallKind::CreateContext).size(), 3u);
  auto opened = w.worker.open(w.sim.devices()[0]->path(1));
  EXPECT_TRUE(opened);
  EXPECT_EQ(w.sim.calls_of(sim::CallKind::CreateContext).size(), 3u);  // kept once present
}

TEST(HidWorker, PlainEnumerationSendsNoFrame) {
  LocalWorker w;
  auto rx = w.sim.plug(sim::DeviceModel::receiver());
  auto listed = w.worker.enumerate();
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[3].usage_page, 0xFF82);
  // A HELLO needs an open handle, so having no opens already rules out probing; the write and
  // request checks confirm it from both ends.
  EXPECT_TRUE(w.sim.calls_of(sim::CallKind::Open).empty());
  EXPECT_TRUE(w.sim.calls_of(sim::CallKind::Write).empty());
  EXPECT_TRUE(rx->requests().empty());
}

TEST(HidWorker, ConcurrentFirstRequestsStartOneWorker) {
  LocalWorker w;
  auto rx = w.sim.plug(sim::DeviceModel::receiver());
  // Constructing the worker must not start its thread.
  EXPECT_FALSE(w.worker.started());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    // The opened device is a temporary that dies at the end of this statement, so it is closed on
    // the calling thread; the thread names checked below depend on that.
    threads.emplace_back([&] { ok += w.worker.open(rx->path(1)).has_value() ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_TRUE(w.worker.started());
  // A worker thread creates a context as it starts, so a second thread would show up as a second
  // creation.
  EXPECT_EQ(w.sim.calls_of(sim::CallKind::CreateContext).size(), 1u);
  EXPECT_EQ(w.sim.open_handles(), 0);  // every opened device was released by its caller
  // The worker thread made the context and the opens; the callers closed.
  for (const auto& c : w.sim.calls()) {
    if (c.kind == sim::CallKind::Close) {
      EXPECT_NE(c.thread_name, "rq52-hid-worker");
    } else {
      EXPECT_EQ(c.thread_name, "rq52-hid-worker") << sim::call_kind_name(c.kind);
    }
  }
}

TEST(HidWorker, OpenFailures) {
  LocalWorker w;
  auto rx = w.sim.plug(sim::DeviceModel::receiver());
  // The explicit length of 11 keeps the NUL and the "b" after it; without it the string would stop
  // after nine characters.
  auto nul = w.worker.open(std::string("\\\\?\\hid#a\0b", 11));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "protocol error: bad frame");

  // This path has no NUL, so it gets as far as the library and fails there, giving a different
  // error kind from the case above.
  auto gone = w.worker.open("\\\\?\\hid#vid_10d6&pid_1234&mi_00&col01#gone&0000#{x}");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), HidError::Kind::Library);
  EXPECT_EQ(gone.error().text(),
            "hidapi error: hid_open_path: failed to open device: The system cannot find the file specified.");

  w.sim.unplug(rx);  // hot-unplugged between scan and open
  EXPECT_FALSE(w.worker.open(rx->path(1)));
}

TEST(HidWorker, ARequestThatThrowsIsAnsweredAndTheWorkerCarriesOn) {
  LocalWorker w;
  auto rx = w.sim.plug(sim::DeviceModel::receiver());
  // The handler throws during the HELLO probe, on the worker thread. hello_probe does not catch
  // it, so the whole scan fails instead of one entry.
  rx->set_handler(1, [](const sim::SimRequest&, sim::SimDevice&) -> sim::SimReply {
    throw std::runtime_error("probe blew up");
  });
  auto failed = w.worker.list();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "hid worker error: probe blew up");

  rx->remove_handler(1);
  auto listed = w.worker.list();  // the same worker thread serves the next request
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->size(), 4u);
  EXPECT_TRUE(w.worker.open(rx->path(1)));
  // Covers the device that was open when the probe threw: unwinding must have closed it too.
  EXPECT_EQ(w.sim.open_handles(), 0);
}

TEST(HidWorker, UnresponsiveWorkerIsReportedAfterTheBound) {
  // The 50 ms wait ends long before the 1000 ms enumeration, and the 900 ms limit below leaves
  // room for slow scheduling while still proving the caller did not wait for the scan.
  LocalWorker w(Timings{.worker_reply_wait = 50ms});
  w.sim.set_enumerate_delay(1000ms);
  auto start = std::chrono::steady_clock::now();
  auto listed = w.worker.list();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), "hid worker error: HID 工作线程无响应");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);  // did not wait for the scan
  // The worker drops the late answer; the destructor waits for the scan to end.
}

TEST(HidWorker, RequestsWhoseCallersGaveUpAreSkipped) {
  // All five callers give up after 250 ms while the first enumeration takes 1500 ms, so the other
  // four requests have expired before the worker gets to them.
  LocalWorker w(Timings{.worker_reply_wait = 250ms});
  w.sim.set_enumerate_delay(1500ms);
  std::vector<std::thread> burst;
  for (int i = 0; i < 5; ++i) {
    burst.emplace_back([&] {
      auto listed = w.worker.list();
      ASSERT_FALSE(listed);
      EXPECT_EQ(listed.error().text(), "hid worker error: HID 工作线程无响应");
    });
  }
  for (auto& t : burst) t.join();
  // Wait for the scan the worker took first to end, then ask again.
  const auto bound = std::chrono::steady_clock::now() + 10s;
  // The deadline turns a stuck worker into a failed assertion instead of an endless loop.
  while (w.sim.calls_of(sim::CallKind::Enumerate).empty() && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(w.sim.calls_of(sim::CallKind::Enumerate).size(), 1u);
  // Without a delay the next scan fits easily into the 250 ms wait.
  w.sim.set_enumerate_delay(0ms);
  auto later = w.worker.list();  // not queued behind four abandoned 1.5 s scans
  EXPECT_TRUE(later) << later.error().text();
  // One enumeration from the burst and one from the later request; the skipped four add none.
  EXPECT_EQ(w.sim.calls_of(sim::CallKind::Enumerate).size(), 2u);
}

TEST(HidWorker, RequestsAreServedOneAtATime) {
  LocalWorker w;
  auto rx = w.sim.plug(sim::DeviceModel::receiver());
  // Stretches the enumeration so that an open running alongside it would visibly overlap.
  w.sim.set_enumerate_delay(60ms);
  std::thread lister([&] { EXPECT_TRUE(w.worker.list()); });
  std::thread opener([&] { EXPECT_TRUE(w.worker.open(rx->path(3))); });
  lister.join();
  opener.join();
  // No library call overlaps another: the worker thread makes them all.
  auto calls = w.sim.calls();
  std::vector<sim::CallRecord> library;
  for (const auto& c : calls) {
    // The scan's own probes open devices too, so the log holds more opens than the one requested
    // here.
    if (c.kind == sim::CallKind::Enumerate || c.kind == sim::CallKind::Open) library.push_back(c);
  }
  // Once sorted by start time, comparing neighbours is enough: if each call ends before the next
  // begins, no two calls can overlap.
  std::sort(library.begin(), library.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  for (size_t i = 1; i < library.size(); ++i) EXPECT_LE(library[i - 1].end, library[i].at);
}

}  // namespace
}  // namespace dz::hid_transport
