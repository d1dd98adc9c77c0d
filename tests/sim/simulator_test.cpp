/*
 * The tests drive the simulator through its two seams, the library context and raw handles, and
 * check what each handle reads back. request() builds a frame, a test writes it to one collection
 * of a plugged receiver, and the simulated device queues its reply on the handles open on that
 * collection. Where the content matters, the reply goes through protocol::validate_response_frame
 * with the command and sequence just sent. Each test makes its own Opened, so no device, fault or
 * call record passes from one test to the next.
 */
#include "sim/simulator.hpp"

#include <gtest/gtest.h>


#include "protocol/frame.hpp"

namespace dz::sim {
namespace {

using namespace std::chrono_literals;

// The builder takes the sequence first and the command second, the reverse of this helper. Its
// result is dereferenced unchecked, so pass only payloads that fit a frame.
std::vector<uint8_t> request(uint8_t command, uint8_t sequence, uint8_t target, std::vector<uint8_t> payload = {}) {
  auto f = *protocol::build_request_frame_with_sequence(sequence, command, target, payload);
  return {f.begin(), f.end()};
}

// The member order matters: context is created from sim, and being declared last it is destroyed
// first.
struct Opened {
  Simulator sim;
  std::unique_ptr<platform::HidContext> context = *sim.hid_library()->create_context();
};

TEST(Simulator, ReceiverInterfacesHaveWindowsPathsAndReportLengths) {
  Opened o;
  auto rx = o.sim.plug(DeviceModel::receiver());
  auto listed = *o.context->enumerate();
  ASSERT_EQ(listed.size(), 4u);
  // The list counts from 0 and collections from 1, so entry 2 is col03 and path(4) below belongs
  // to entry 3.
  EXPECT_EQ(listed[2].path,
            "\\\\?\\hid#vid_10d6&pid_1234&mi_00&col03#7&2b3c4d5e&0&0002#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  EXPECT_EQ(listed[3].usage_page, 0xFF82);

  // Raw handles take exactly the report lengths; paths match without regard to case.
  auto raw = o.sim.raw_hid();
  std::string upper = rx->path(4);
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto handle = raw->open(upper);
  ASSERT_TRUE(handle);
  std::vector<uint8_t> report(1021, 0);
  auto frame = request(1, 9, 0);
  std::copy(frame.begin(), frame.end(), report.begin());
  // The refused 64-byte write must not reach the device: the one reply read below belongs to the
  // full write.
  EXPECT_EQ((*handle)->write(std::span(report).first(64), 100).error().code, kErrorInvalidParameter);
  ASSERT_TRUE((*handle)->write(report, 100));
  std::vector<uint8_t> small(64);
  // A read into too small a buffer fails but must leave the report queued, or the full-size read
  // below would find nothing.
  EXPECT_EQ((*handle)->read(small, 100).error().code, kErrorInvalidUserBuffer);
  std::vector<uint8_t> in(1021);
  EXPECT_EQ(*(*handle)->read(in, 100), 1021u);
  auto reply = protocol::validate_response_frame(in, 1, 9);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload, (std::vector<uint8_t>{'R', 'Q', '5', '2', 3, 1}));
}

TEST(Simulator, EveryHandleOnACollectionGetsItsOwnCopyOfEachReply) {
  Opened o;
  auto rx = o.sim.plug(DeviceModel::receiver());
  auto a = *o.context->open_path(rx->path(1));
  auto b = *o.context->open_path(rx->path(1));
  auto other = *o.context->open_path(rx->path(3));
  ASSERT_TRUE(a->write(request(1, 4, 0)));
  std::vector<uint8_t> buf(64);
  EXPECT_EQ(*a->read(buf, 100), 64u);
  EXPECT_EQ(*b->read(buf, 100), 64u);
  // The buffer was last filled by b, so this checks the copy of the handle that did not write;
  // byte 3 holds the sequence.
  EXPECT_EQ(buf[3], 4);
  // A timeout is a successful read of 0 bytes, so this shows that one request queued just one
  // reply on a.
  EXPECT_EQ(*a->read(buf, 1), 0u);
  EXPECT_EQ(*other->read(buf, 1), 0u);  // another collection hears nothing
}

TEST(Simulator, AHandleKeepsTheLast32InputReports) {
  Opened o;
  auto model = DeviceModel::receiver();
  model.interface_number = 10;
  auto rx = o.sim.plug(model);
  // The interface number appears as two lower-case hex digits, 10 giving 0a.
  EXPECT_NE(rx->path(1).find("&mi_0a&col01#"), std::string::npos);
  auto dev = *o.context->open_path(rx->path(1));
  // Nothing is read in between, so the replies pile up: 40 replies less 32 places drops sequences
  // 1 to 8.
  for (int seq = 1; seq <= 40; ++seq) ASSERT_TRUE(dev->write(request(1, static_cast<uint8_t>(seq), 0)));
  std::vector<uint8_t> buf(64);
  std::vector<int> sequences;
  while (*dev->read(buf, 1) == 64u) sequences.push_back(buf[3]);
  ASSERT_EQ(sequences.size(), 32u);
  EXPECT_EQ(sequences.front(), 9);  // the eight oldest were dropped
  EXPECT_EQ(sequences.back(), 40);
}

struct Counter {
  int requests = 0;
};

TEST(Simulator, HandlerTableHooksAndPerDeviceState) {
  Opened o;
  // The hook has to be added before plug(), since it runs only for devices plugged later.
  o.sim.add_plug_hook([](SimDevice& d) {
    d.set_handler(2, [](const SimRequest& r, SimDevice& dev) {
      // The counter belongs to the device, so the test reads the same object through rx at the
      // end.
      ++dev.extension<Counter>()->requests;
      if (r.target == 6) return SimReply::error(5);
      std::vector<uint8_t> echo = r.payload;
      echo.push_back(r.target);
      return SimReply::ok(echo).for_target(static_cast<uint8_t>(r.target + 0));
    });
  });
  auto rx = o.sim.plug(DeviceModel::receiver());
  auto dev = *o.context->open_path(rx->path(1));
  std::vector<uint8_t> buf(64);

  ASSERT_TRUE(dev->write(request(2, 1, 3, {0xAA})));
  ASSERT_EQ(*dev->read(buf, 100), 64u);
  auto ok = protocol::validate_response_frame(buf, 2, 1);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->payload, (std::vector<uint8_t>{0xAA, 3}));
  EXPECT_EQ(ok->target, 3);

  ASSERT_TRUE(dev->write(request(2, 2, 6)));
  ASSERT_EQ(*dev->read(buf, 100), 64u);
  EXPECT_EQ(protocol::validate_response_frame(buf, 2, 2).error().text(), "device returned error 5");

  ASSERT_TRUE(dev->write(request(9, 3, 0)));  // no handler
  ASSERT_EQ(*dev->read(buf, 100), 64u);
  EXPECT_EQ(protocol::validate_response_frame(buf, 9, 3).error().text(), "device returned error 4");

  // The handler ran for the two requests with command 2, while the device's own list also holds
  // the unhandled command 9.
  EXPECT_EQ(rx->extension<Counter>()->requests, 2);
  EXPECT_EQ(rx->requests().size(), 3u);
  EXPECT_EQ(rx->requests()[0].payload, (std::vector<uint8_t>{0xAA}));
}

// A counted reply fault fires for that many matching requests, then the
// device answers again; other commands are not counted.
TEST(Simulator, CountedReplyFaultFiresThatOften) {
  Opened o;
  auto rx = o.sim.plug(DeviceModel::receiver());
  rx->set_faults(1, FaultScript{.commands = {9}, .times = 2, .device_error = 6});
  auto dev = *o.context->open_path(rx->path(1));
  std::vector<uint8_t> buf(64);
  std::vector<std::string> answers;
  uint8_t sequence = 1;
  // The first 9 uses up one fault, 1 passes uncounted, the second 9 uses the other, and the third
  // reaches the device, which answers error 4 because 9 has no handler.
  for (uint8_t command : {9, 1, 9, 9}) {
    ASSERT_TRUE(dev->write(request(command, sequence, 0)));
    ASSERT_EQ(*dev->read(buf, 5000), 64u);
    auto reply = protocol::validate_response_frame(buf, command, sequence++);
    answers.push_back(reply ? "ok" : reply.error().text());
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"device returned error 6", "ok", "device returned error 6",
                                               "device returned error 4"}));
}

TEST(Simulator, DelayedRepliesShortReadsAndHotUnplug) {
  Opened o;
  auto rx = o.sim.plug(DeviceModel::receiver());
  rx->set_faults(1, FaultScript{.reply_delay_ms = 40, .short_read = 20});
  auto dev = *o.context->open_path(rx->path(1));
  ASSERT_TRUE(dev->write(request(1, 1, 0)));
  std::vector<uint8_t> buf(64);
  EXPECT_EQ(*dev->read(buf, 1), 0u);  // not yet
  EXPECT_EQ(*dev->read(buf, 5000), 20u);
  auto writes = o.sim.calls_of(CallKind::Write);
  auto reads = o.sim.calls_of(CallKind::Read);
  // The last recorded read is the one that returned 20 bytes. Only a lower bound is checked, so a
  // slow machine cannot fail the test.
  EXPECT_GE(reads.back().end - writes.back().at, 40ms);

  // Once the device is gone its handles fail.
  auto raw = *o.sim.raw_hid()->open(rx->path(3));
  o.sim.unplug(rx);
  auto gone = dev->read(buf, 10000);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "The device is not connected.");
  EXPECT_FALSE(dev->write(request(1, 2, 0)));
  std::vector<uint8_t> in(1021);
  EXPECT_EQ(raw->read(in, 10).error().code, kErrorDeviceNotConnected);
  // With nothing plugged, enumeration still succeeds and gives an empty list, not an error.
  EXPECT_TRUE(o.context->enumerate()->empty());
  EXPECT_FALSE(o.context->open_path(rx->path(1)));
}

}  // namespace
}  // namespace dz::sim
