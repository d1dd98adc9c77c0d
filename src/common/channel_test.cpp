/*
 * Checks what receivers and senders report when the other end answers, stays silent or goes away,
 * for both channel kinds. The 10s waits are only upper bounds that keep a broken channel from
 * hanging the run.
 */
#include "common/channel.hpp"

#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace dz {

TEST(OneShot, TellsValueTimeoutAndDroppedSenderApart) {
  {
    auto [tx, rx] = make_oneshot<int>();
    std::thread t([tx = std::move(tx)]() mutable { tx.send(7); });
    auto got = rx.recv_for(10s);
    t.join();
    ASSERT_EQ(got.status, RecvStatus::Value);
    EXPECT_EQ(*got.value, 7);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    // The sender is still in scope, so the wait can end only by its time running out.
    EXPECT_EQ(rx.recv_for(1ms).status, RecvStatus::TimedOut);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    std::thread t([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
    EXPECT_EQ(rx.recv_for(10s).status, RecvStatus::Disconnected);
    t.join();
  }
}

TEST(OneShot, SendAfterReceiverGoneReportsUndelivered) {
  auto [tx, rx] = make_oneshot<std::string>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send("late"));
}

TEST(Channel, ManyProducersDeliverEverythingThenDisconnect) {
  auto [tx, rx] = make_channel<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([tx = tx, p]() mutable {
      for (int i = 0; i < 100; ++i) tx.send(p * 1000 + i);
    });
  }
  { auto last = std::move(tx); }
  // With the original sender dropped, only the producers' copies keep the channel connected.
  // Queued values are handed out before a disconnect is reported, so all 4 * 100 arrive first.
  int count = 0;
  for (;;) {
    auto got = rx.recv_for(10s);
    if (got.status == RecvStatus::Disconnected) break;
    ASSERT_EQ(got.status, RecvStatus::Value);
    ++count;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, 400);
}

}  // namespace dz
