// Status, device tree and pair table against the simulated family.
#include "device_service/device_operations.hpp"
#include "family_fixture.hpp"

namespace dz::device_service::testing {
namespace {

// Runs the tree, status and pair-table operations against simulated devices and compares both the
// returned values and the frames the devices received. Tests plug a USB layout together with a
// family model, call an operation with one collection's path, then read the recorded requests and,
// for the tree, the application log. The requested path is only a starting point: the operation
// can be answered by another collection of the same device, which is why requested and actual
// paths are checked separately. Expected error strings spell out the order in which candidates are
// tried.
class DeviceTreeTest : public FamilyTest {};

TEST_F(DeviceTreeTest, ReceiverTreeFromTheHelloAnsweringCollectionAndItsLogLine) {
  // The model's first slot is target 2, so the four slots come back as nodes 2 to 5 in slot order.
  auto rx = plug(DeviceModel::receiver(), demo_receiver());
  const std::string requested = rx->path(1);
  auto nodes = get_device_tree_job(requested, fast_timings());
  ASSERT_TRUE(nodes) << nodes.error();
  ASSERT_EQ(nodes->size(), 4u);
  EXPECT_EQ((*nodes)[0], (DeviceTreeNode{2, "TX1", true, true, 85, false}));
  // TX2 is paired but away: it stays present while battery and charging are empty, not zero or
  // false.
  EXPECT_EQ((*nodes)[1], (DeviceTreeNode{3, "TX2", true, false, std::nullopt, std::nullopt}));
  EXPECT_FALSE((*nodes)[2].present);
  // COL03 answered HELLO and ranks first: one tree request, nothing else.
  const auto trees = requests_of(*rx, 3);
  ASSERT_EQ(trees.size(), 1u);
  EXPECT_EQ(trees[0].collection, 3);
  EXPECT_EQ(trees[0].target, 0);
  // A zero wait succeeds only if the job has already released its hold on the path by the time it
  // returns.
  EXPECT_TRUE(wait_until_device_path_free(requested, 0ms));
  EXPECT_EQ(new_log_lines(),
            (std::vector<std::string>{
                "[device_tree] ok request_path=" + short_path(requested) + " actual_path=" + short_path(rx->path(3)) +
                " nodes=[TX1 present=1 online=1 battery=85% charging=0, TX2 present=1 online=0 battery=n/a "
                "charging=n/a, TX3 present=0 online=0 battery=n/a charging=n/a, TX4 present=0 online=0 "
                "battery=n/a charging=n/a]"}));
}

TEST_F(DeviceTreeTest, TransmitterOnUsbFallsBackToOneLocalNodeWithItsBattery) {
  auto model = FamilyDeviceModel::transmitter(2);
  model.self.battery = 64;
  auto tx = plug(DeviceModel::transmitter(1), model);
  auto nodes = get_device_tree(tx->path(1), fast_timings());
  ASSERT_TRUE(nodes) << nodes.error();
  EXPECT_EQ(*nodes, (std::vector<DeviceTreeNode>{{0, "LOCAL", true, true, 64, std::nullopt}}));
  // Tree for the device, tree for the case, then the status that answered.
  const auto sent = commands_sent(*tx);
  // Pairs are command and target. HELLO (command 1) is filtered out by commands_sent, so extra
  // handshakes would not break this list.
  EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{3, 0}, {3, 6}, {4, 0}}));
  const auto lines = new_log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("actual_path=" + short_path(tx->path(3)) + " nodes=[LOCAL present=1 online=1 battery=64%"),
            std::string::npos)
      << lines[0];
}

TEST_F(DeviceTreeTest, ChargeCaseAnswersTheCaseTree) {
  auto model = FamilyDeviceModel::charge_case_unit();
  model.self.battery = 40;
  model.self.charging = 1;
  auto box = plug(DeviceModel::charge_case(), model);
  auto nodes = get_device_tree(box->path(1), fast_timings());
  ASSERT_TRUE(nodes) << nodes.error();
  // The model's charging value 1 becomes true, and the node carries the case's own target 6, not
  // the 0 used for a LOCAL node.
  EXPECT_EQ(*nodes, (std::vector<DeviceTreeNode>{{6, "BOX", true, true, 40, true}}));
}

TEST_F(DeviceTreeTest, NoAnsweringCandidateFailsWithEveryReasonAndLogsIt) {
  // Silent collections accept frames but never reply, so the one real interface yields timeouts
  // while the others fail on opening.
  auto dead = plug(silent_usb(DeviceModel::charge_case()), FamilyDeviceModel::charge_case_unit());
  const std::string path = dead->path(1);
  auto nodes = get_device_tree(path, fast_timings());
  ASSERT_FALSE(nodes);
  // The case has only COL01: the made-up variants name no interface.
  const auto variant = [&](const char* digits) {
    std::string v = path;
    // Needs a lower-case "col01" in the simulated path; skipping three characters leaves "col" and
    // swaps just the two digits.
    v.replace(v.find("col01") + 3, 2, digits);
    return short_path(v);
  };
  // Each candidate goes through the same three reads, so one underlying reason appears three times
  // per path.
  const auto three = [](const std::string& reason) {
    return "local_tree=" + reason + "; box_tree=" + reason + "; status=" + reason;
  };
  // The two texts differ because COL03 and COL04 are opened through the worker, while COL02 goes
  // through hidapi.
  const std::string raw_missing = "hid worker error: CreateFileW read failed: 2";
  const std::string library_missing =
      "hidapi error: hid_open_path: failed to open device: The system cannot find the file specified.";
  // Order matters here: COL03 comes first, then the requested COL01, then COL02 and COL04.
  const std::string expected = variant("03") + ": " + three(raw_missing) + "; " + short_path(path) + ": " +
                               three("timeout") + "; " + variant("02") + ": " + three(library_missing) + "; " +
                               variant("04") + ": " + three(raw_missing);
  EXPECT_EQ(nodes.error(), expected);
  EXPECT_EQ(new_log_lines(),
            (std::vector<std::string>{"[device_tree] failed path=" + short_path(path) + " error=" + expected}));
  // The path must also be free after a failure, or the next command on this device would find it
  // busy.
  EXPECT_TRUE(wait_until_device_path_free(path, 0ms));
}

TEST_F(DeviceTreeTest, StatusAndPairTable) {
  auto rx = plug(DeviceModel::receiver(), demo_receiver());
  auto status = get_status_job(rx->path(1), 2, fast_timings());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->battery, 85);
  // The decoded battery sits beside its raw TLV bytes, and values the device did not report are
  // written as null instead of being dropped.
  EXPECT_EQ(to_compact(protocol::to_json(*status)),
            R"({"rawTlvs":{"0x0010":[85]},"battery":85,"protocolVersion":null,"capabilities":null})");

  auto pairs = get_pair_info_job(rx->path(1), fast_timings());
  ASSERT_TRUE(pairs) << pairs.error();
  ASSERT_EQ(pairs->size(), 4u);
  // Slot 1 maps to target 2, and the numeric access code is returned as hexadecimal text. TX2
  // below has no code, so its entry holds no value.
  EXPECT_EQ((*pairs)[0], (PairInfoEntry{2, "TX1", 1, true, true, true, false, "0x12345678"}));
  EXPECT_EQ((*pairs)[1], (PairInfoEntry{3, "TX2", 2, true, false, false, false, std::nullopt}));
  EXPECT_FALSE((*pairs)[3].paired);
  // The status of the receiver (target 1) carried the table.
  const auto statuses = requests_of(*rx, 4);
  ASSERT_FALSE(statuses.empty());
  // The earlier status read went to target 2, so the last request is the one that belongs to the
  // pair table.
  EXPECT_EQ(statuses.back().target, 1);
}

TEST_F(DeviceTreeTest, PairInfoWithoutAnAnsweringReceiverIsTheStatusFailure) {
  auto tx = plug(DeviceModel::transmitter(1), FamilyDeviceModel::transmitter(2));
  auto pairs = get_pair_info(tx->path(3), fast_timings());
  ASSERT_FALSE(pairs);
  // COL03 and COL04 answer over long reports, COL01 over 64-byte ones.
  EXPECT_NE(pairs.error().find(short_path(tx->path(3)) + ": hid worker error: device returned error 5"),
            std::string::npos)
      << pairs.error();
  EXPECT_NE(pairs.error().find(short_path(tx->path(1)) + ": protocol error: device returned error 5"),
            std::string::npos)
      << pairs.error();
}

}  // namespace
}  // namespace dz::device_service::testing
