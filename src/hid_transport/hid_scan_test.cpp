/*
 * Checks scanning, HELLO parsing, source naming and the two sort orders against simulated devices.
 * Most tests plug models into a simulator and scan directly on its context in the test's own
 * thread, which leaves the worker out of the picture. The sibling test instead uses a shared
 * simulator fixture, because hid_sibling_interfaces scans through the process-wide worker. The
 * last test sorts hand-made entries and needs no device at all.
 */
#include "hid_transport/hid_scan.hpp"

#include <gtest/gtest.h>

#include "hid_transport/hid_paths.hpp"
#include "sim/sim_fixture.hpp"
#include "sim/simulator.hpp"

namespace dz::hid_transport {
namespace {

using sim::CollectionSpec;
using sim::DeviceModel;
using sim::FaultScript;

// A scan straight on a simulator's library context (no worker).
struct DirectScan {
  // Must stay ahead of context: members are initialised in declaration order, and the context is
  // created from this simulator. Destruction runs in reverse, so the context goes first.
  sim::Simulator sim;
  std::unique_ptr<platform::HidContext> context = *sim.hid_library()->create_context();

  HidResult<std::vector<HidDeviceEntry>> scan() { return scan_hid_devices(*context, "hidapi"); }
};

// A single collection yields a single entry per scan, and a distinct instance keeps the paths of
// several such receivers apart.
DeviceModel one_collection_receiver(std::string instance) {
  auto m = DeviceModel::receiver();
  m.instance = std::move(instance);
  m.collections = {CollectionSpec{1, 0xFF00, 1, 64, 64, true}};
  return m;
}

TEST(HidScan, ReceiverWithFourCollections) {
  DirectScan s;
  s.sim.plug(DeviceModel::receiver());
  auto listed = s.scan();
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 4u);
  // Collections count from 1 while the list counts from 0, so entry 0 must be collection 1.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(hid_collection_index((*listed)[i].path), i + 1);
  EXPECT_FALSE((*listed)[1].protocol_ok);  // COL02 does not speak the protocol

  // Entry 2 is collection 3, one that answers HELLO, so its protocol fields are filled in.
  auto json = to_json((*listed)[2]);
  const std::string path = DeviceModel::receiver().path_of(3);
  // Comparing the dumped text makes an extra or missing key fail as well as a wrong value.
  EXPECT_EQ(json.dump(), Json({{"id", "10d6:1234:" + path},
                               {"path", path},
                               {"physicalId", "vid_10d6&pid_1234&mi_00#7&2b3c4d5e&0"},
                               {"vid", 0x10D6},
                               {"pid", 0x1234},
                               {"usagePage", 0xFF90},
                               {"usage", 1},
                               {"interfaceNumber", 0},
                               {"product", "RQ52 Wireless RX"},
                               {"manufacturer", "DeziZovav"},
                               {"serial", "RX0000000001"},
                               {"source", "RX USB"},
                               {"protocolOk", true},
                               {"hello", "RQ52 v3 RX"},
                               {"protocolVersion", 3},
                               {"role", "RX"}})
                             .dump());
  // Entry 1 did not answer, so its three HELLO fields must read as null.
  auto failed = to_json((*listed)[1]);
  EXPECT_TRUE(failed["hello"].is_null());
  EXPECT_TRUE(failed["protocolVersion"].is_null());
  EXPECT_TRUE(failed["role"].is_null());
}

TEST(HidScan, HelloVariants) {
  const std::vector<uint8_t> magic = {'R', 'Q', '5', '2'};
  // Appends bytes to the magic: with({3, 1}) is 'R', 'Q', '5', '2', 3, 1, meaning version 3 and
  // role byte 1.
  auto with = [&](std::vector<uint8_t> tail) {
    auto p = magic;
    p.insert(p.end(), tail.begin(), tail.end());
    return p;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> hello;
    FaultScript faults;
    // Expected hello text; when absent, the probe has to fail and the entry must carry no version
    // either.
    std::optional<std::string> text;
    std::optional<std::string> role;
  } cases[] = {
      {"version only", with({3}), {}, "RQ52 v3", std::nullopt},
      {"role RX", with({3, 1}), {}, "RQ52 v3 RX", "RX"},
      {"role TX", with({4, 5, 9, 9}), {}, "RQ52 v4 TX", "TX"},
      {"role 0", with({3, 0}), {}, "RQ52 v3 LOCAL", "LOCAL"},
      {"role 7", with({3, 7}), {}, "RQ52 v3 LOCAL", "LOCAL"},
      {"magic only", magic, {}, std::nullopt, std::nullopt},
      {"other magic", {'R', 'Q', '5', '3', 3, 1}, {}, std::nullopt, std::nullopt},
      {"device error", with({3, 1}), FaultScript{.device_error = 5}, std::nullopt, std::nullopt},
      // The probe reads once: a stale frame ahead of the reply fails it.
      {"stale frame first", with({3, 1}), FaultScript{.stale = {.wrong_sequence = 1}}, std::nullopt, std::nullopt},
      // The reply's target byte is not checked.
      {"other target", with({3, 1}), FaultScript{.reply_target = 4}, "RQ52 v3 RX", "RX"},
      {"unopenable", with({3, 1}), FaultScript{.open_error = "in use"}, std::nullopt, std::nullopt},
      {"write fails", with({3, 1}), FaultScript{.write_error = "gone"}, std::nullopt, std::nullopt},
      {"silent", with({3, 1}), FaultScript{.silent = true}, std::nullopt, std::nullopt},
  };
  for (auto& c : cases) {
    // A new simulator for each case keeps faults and open handles from leaking into the next one.
    DirectScan s;
    auto model = one_collection_receiver("7&1&0");
    model.hello_payload = c.hello;
    // The faults go on collection 1, the sole collection of this model.
    s.sim.plug(model)->set_faults(1, c.faults);
    auto listed = s.scan();
    // Even when the probe fails, the scan itself succeeds and still lists the interface; only the
    // protocol fields differ.
    ASSERT_TRUE(listed) << c.what;
    ASSERT_EQ(listed->size(), 1u) << c.what;
    const auto& e = (*listed)[0];
    EXPECT_EQ(e.protocol_ok, c.text.has_value()) << c.what;
    EXPECT_EQ(e.hello, c.text) << c.what;
    EXPECT_EQ(e.role, c.role) << c.what;
    // The version has to be present exactly when the hello text is, since both come from the same
    // successful probe.
    EXPECT_EQ(e.protocol_version.has_value(), c.text.has_value()) << c.what;
    EXPECT_EQ(s.sim.open_handles(), 0) << c.what;  // closed after every outcome
  }
}

// The rows cover three paths: a missing product falls back to "TX USB", box words win over
// receiver words, and the other vendor ids override the product text, so 0x4C4A with "TX" is "BOX
// USB".
TEST(HidScan, SourceOfAnInterface) {
  struct Case {
    uint16_t vid;
    std::optional<std::string> product;
    const char* source;
  } cases[] = {
      {0x10D6, std::nullopt, "TX USB"},
      {0x10D6, "Wireless RX Charging Case", "BOX USB"},
      {0x10D6, "Receiver Box", "BOX USB"},
      {0x10D6, "RQ52 Wireless RX", "RX USB"},
      {0x10D6, "Receiver", "RX USB"},
      {0x10D6, "RQ52 Mic", "TX USB"},
      {0x2207, "Receiver", "BOX USB"},
      {0x2757, std::nullopt, "BOX USB"},
      {0x4C4A, "TX", "BOX USB"},
  };
  for (const auto& c : cases) EXPECT_EQ(source_for(c.vid, c.product), c.source) << c.product.value_or("-");
}

TEST(HidScan, KeepsOnlyFamilyVendorsAndOrdersStably) {
  DirectScan s;
  auto foreign = one_collection_receiver("9&9&0");
  // Not among the four family ids, so this interface must be dropped.
  foreign.vid = 0x046D;
  s.sim.plug(foreign);
  // Two interfaces equal in collection, usage page and usage keep their order;
  // a lower usage page of the same collection comes first.
  auto first = one_collection_receiver("7&a&0");
  auto second = one_collection_receiver("7&b&0");
  auto consumer = one_collection_receiver("7&c&0");
  // Still collection 1, but 0x000C is below 0xFF00, which moves it ahead of the two receivers
  // although it is plugged in last.
  consumer.collections[0].usage_page = 0x000C;
  auto box = DeviceModel::charge_case();
  // Collection 2 has to sort last although this device is plugged in before the other family
  // devices, so plug order alone cannot satisfy the test.
  box.collections = {CollectionSpec{2, 0xFF00, 1, 64, 64, true}};
  s.sim.plug(box);
  s.sim.plug(first);
  s.sim.plug(second);
  s.sim.plug(consumer);
  auto listed = s.scan();
  ASSERT_TRUE(listed);
  // Five interfaces were plugged in and the foreign one is filtered out.
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0].path, consumer.path_of(1));
  EXPECT_EQ((*listed)[1].path, first.path_of(1));
  EXPECT_EQ((*listed)[2].path, second.path_of(1));
  EXPECT_EQ((*listed)[3].path, box.path_of(2));
  EXPECT_EQ((*listed)[3].source, "BOX USB");
  EXPECT_EQ((*listed)[3].role, "BOX");
}

TEST(HidScan, EnumerationFailureIsTheLibrarysError) {
  DirectScan s;
  s.sim.plug(DeviceModel::receiver());
  s.sim.set_enumerate_error("udev context unavailable");
  auto listed = s.scan();
  // The receiver is plugged in, yet no partial list comes back: the library's message becomes the
  // error, prefixed with the library name.
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), "hidapi error: udev context unavailable");
}

class SiblingTest : public sim::SimulatorTest {};

TEST_F(SiblingTest, AnsweringInterfacesFirstThenByCollection) {
  auto rx = plug_receiver();
  // Silences command 1 on collections 1 and 4. Collection 2 does not speak the protocol anyway,
  // which leaves collection 3 as the one that answers.
  for (uint8_t c : {1, 4}) rx->set_faults(c, FaultScript{.commands = {1}, .silent = true});
  auto other = DeviceModel::receiver();
  // Same vendor and product but another instance, hence another physical id: its interfaces must
  // not show up as siblings.
  other.instance = "7&11111111&0";
  sim->plug(other);

  // The lookup starts from an interface that does not answer, showing that any sibling's path
  // finds the whole group.
  auto siblings = hid_sibling_interfaces(rx->path(1));
  ASSERT_TRUE(siblings) << siblings.error().text();
  std::vector<std::string> paths;
  for (const auto& e : *siblings) paths.push_back(e.path);
  // Collection 3 leads because it answers; the silent ones follow by collection index as 1, 2, 4.
  EXPECT_EQ(paths, (std::vector<std::string>{rx->path(3), rx->path(1), rx->path(2), rx->path(4)}));

  // A path the scan does not list is a success with an empty list, not an error.
  auto unknown = hid_sibling_interfaces("\\\\?\\hid#vid_10d6&pid_9999&col01#x&0000#{g}");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

TEST(SiblingOrder, PathBytesBreakTiesWithAPrefixFirst) {
  auto entry = [](std::string path, bool ok) {
    HidDeviceEntry e;
    e.path = std::move(path);
    e.protocol_ok = ok;
    return e;
  };
  // The input order is wrong on purpose. The answering pair comes first, with "nocol" second
  // because it has no collection index; then "x&col01" precedes "x&col01b", being its prefix.
  std::vector<HidDeviceEntry> entries = {entry("x&col01b", false), entry("x&col01", false), entry("nocol", true),
                                         entry("x&col02", true)};
  order_sibling_interfaces(entries);
  EXPECT_EQ(entries[0].path, "x&col02");
  EXPECT_EQ(entries[1].path, "nocol");
  EXPECT_EQ(entries[2].path, "x&col01");
  EXPECT_EQ(entries[3].path, "x&col01b");
}

}  // namespace
}  // namespace dz::hid_transport
