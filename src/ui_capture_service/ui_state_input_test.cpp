// UI state replies, input validation and encoding, the action reader, and
// both operations on the simulated receiver.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "device_service/in_flight_guard.hpp"
#include "hid_transport/hid_paths.hpp"
#include "support/screen/screen_test_support.hpp"
#include "ui_capture_service/ui_input.hpp"
#include "ui_capture_service/ui_state.hpp"

namespace dz::ui_capture_service {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

TEST(UiStateReply, DecodedFlagsAndOptionalBytes) {
  // Bytes 12, 1 make view 268. Flags 0x21 is 33, which sets 0x01 (locked) and 0x20 (dimmed). Of
  // the five detail bytes, 0xFF turns into null while 0 stays a number.
  auto state = decode_ui_state(Bytes{3, 1, 12, 1, 0x21, 3, 0xFF, 0, 0xFF, 0xFF, 0});
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(to_compact(to_json(*state)),
            R"({"version":1,"focusedView":268,"flags":33,"screenLocked":true,"qsOverlay":false,"firstBoot":false,)"
            R"("chargerBox":false,"displayBlanked":false,"displayDimmed":true,"srcLevel":3,"selected":null,)"
            R"("detail0":0,"detail1":null,"popup":null,"requestedPath":"","actualPath":""})");
  // Each row breaks one rule of the decoder: a reply one byte short, an empty one whose op is
  // printed as 0x00, version 2, and a foreign op byte.
  const struct {
    Bytes reply;
    std::string error;
  } bad[] = {
      {{3, 1, 12, 0, 5, 0, 0, 0, 0, 0}, "bad UI state payload (len=10, op=0x03)"},
      {{}, "bad UI state payload (len=0, op=0x00)"},
      {{3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "bad UI state payload (len=11, op=0x03)"},
      {{0x1C, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "bad UI state payload (len=11, op=0x1c)"},
  };
  for (const auto& c : bad) EXPECT_EQ(decode_ui_state(c.reply).error(), c.error);
}

// Coordinates are given in the order x, y, x2, y2 and default to absent, so a row can leave out
// just the one it wants refused.
UiInputAction action(std::string kind, std::optional<std::string> gesture, std::optional<uint16_t> x = {},
                     std::optional<uint16_t> y = {}, std::optional<uint16_t> x2 = {}, std::optional<uint16_t> y2 = {}) {
  return UiInputAction{std::move(kind), std::move(gesture), x, y, x2, y2};
}

TEST(UiInputEncoding, PayloadsDescriptionsAndRefusals) {
  // An empty payload marks a row that must be refused. Coordinates go low byte first, so 300
  // becomes 44, 1 (44 + 256). The tap's x2 of 7 and the gesture's 1, 2 are surplus and leave no
  // trace in the payload. "Home" and "Tap" show that names are matched with their case.
  const struct {
    UiInputAction action;
    Bytes payload;
    std::string text;  // the description, or the refusal
  } cases[] = {
      {action("tap", {}, 10, 300, 7), {2, 10, 0, 44, 1}, "tap:10,300"},
      {action("swipe", {}, 250, 60, 40, 61), {3, 250, 0, 60, 0, 40, 0, 61, 0}, "swipe:250,60->40,61"},
      {action("gesture", "right", 1, 2), {1, 4}, "gesture:right"},
      {action("gesture", "home"), {1, 6}, "gesture:home"},
      {action("tap", {}), {}, "tap x is required"},
      {action("tap", {}, 5), {}, "tap y is required"},
      {action("swipe", {}, {}, 1), {}, "swipe x is required"},
      {action("swipe", {}, 1, 2, 3), {}, "swipe y2 is required"},
      {action("gesture", {}), {}, "gesture is required"},
      {action("gesture", "Home"), {}, "unsupported gesture: Home"},
      {action("Tap", {}, 1, 2), {}, "unsupported input action: Tap"},
  };
  for (const auto& c : cases) {
    auto encoded = encode_ui_input(c.action);
    if (c.payload.empty()) {
      ASSERT_FALSE(encoded) << c.text;
      EXPECT_EQ(encoded.error(), c.text);
    } else {
      ASSERT_TRUE(encoded) << encoded.error();
      EXPECT_EQ(encoded->payload, c.payload);
      EXPECT_EQ(encoded->description, c.text);
    }
  }
}

TEST(UiInputReader, ObjectOrSixValues) {
  // The null y2 must read as absent, and the unknown key must not cause a failure.
  auto object = extract_ui_input_action(Json::parse(R"({"kind":"swipe","x":1,"y":2,"x2":3,"y2":null,"extra":true})"));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->kind, "swipe");
  EXPECT_EQ(object->x2, 3);
  EXPECT_FALSE(object->y2);
  auto array = extract_ui_input_action(Json::parse(R"(["gesture","back",null,null,null,null])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->gesture, "back");

  // 70000 and -1 fall outside 0 to 65535. A null kind is a type error rather than a missing field,
  // since kind is not optional. Arrays of five and seven values fail with different texts.
  const struct {
    const char* json;
    std::string error;
  } bad[] = {
      {R"({"x":1})", "missing field `kind`"},
      {R"({"kind":"tap","x":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"kind":"tap","x":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"kind":"tap","gesture":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":null})", "invalid type: null, expected a string"},
      {R"(["tap",null,1,2,3])", "invalid length 5, expected struct UiInputAction with 6 elements"},
      {R"(["tap",null,1,2,3,4,5])", "invalid length 7, expected fewer elements in array"},
      {R"("tap")", "invalid type: string \"tap\", expected struct UiInputAction"},
  };
  for (const auto& c : bad) EXPECT_EQ(extract_ui_input_action(Json::parse(c.json)).error(), c.error) << c.json;
}

class UiOperations : public testing::ScreenSimTest {};

TEST_F(UiOperations, StateOfTheShownView) {
  // Flags 5 is 0x01 + 0x04, so locked and first boot are set. The details are in reply order:
  // srcLevel, selected, detail0, detail1, popup.
  plug_screen(sim::ScreenModel{.views = {{.focused_view = 12}}, .flags = 5, .details = {3, 0xFF, 0xFF, 0xFF, 0}});
  auto state = ui_state_job("UI state", 3s, path(), timings);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->focusedView, 12);
  EXPECT_EQ(state->flags, 5);
  EXPECT_TRUE(state->screenLocked && state->firstBoot && !state->qsOverlay);
  EXPECT_EQ(state->srcLevel, 3);
  EXPECT_EQ(state->popup, 0);
  EXPECT_FALSE(state->selected);
  // The path asked for and the one that answered differ here, because path(3) is tried before
  // path(1).
  EXPECT_EQ(state->requestedPath, hid_transport::short_hid_path(path(1)));
  EXPECT_EQ(state->actualPath, hid_transport::short_hid_path(path(3)));

  // The fault hits the state command on path(3) alone, so falling back shows up as a change of
  // actualPath to path(1).
  device->set_faults(3, sim::FaultScript{.commands = {0x0C}, .device_error = 9});
  auto refused = query_ui_state(path(3), timings);
  ASSERT_TRUE(refused) << refused.error();  // the next candidate answers
  EXPECT_EQ(refused->actualPath, hid_transport::short_hid_path(path(1)));
}

TEST_F(UiOperations, InputsDriveTheScreen) {
  // current_view() counts positions in this list from 0, whereas focusedView carries the number
  // given here: position 1 is view 13. The steps below build on each other, moving 0 to 1 to 2 and
  // back to 1, so their order matters.
  plug_screen(sim::ScreenModel{.views = {{.focused_view = 12}, {.focused_view = 13}, {.focused_view = 14}}});
  auto send = [&](UiInputAction a) { return ui_input_job("UI input", 3s, UiInputRequest{path(), std::move(a)}, timings); };
  auto sent = send(action("gesture", "left"));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(ui_input_result_json(*sent), fmt::format(R"({{"action":"gesture:left","requestedPath":"{}","actualPath":"{}"}})",
                                                     hid_transport::short_hid_path(path(1)),
                                                     hid_transport::short_hid_path(path(3))));
  EXPECT_EQ(screen->current_view(), 1u);
  // The finger moves from x 200 to x 20, which advances the view just as the "left" gesture did.
  ASSERT_TRUE(send(action("swipe", {}, 200, 50, 20, 50)));
  EXPECT_EQ(screen->current_view(), 2u);
  ASSERT_TRUE(send(action("gesture", "back")));
  EXPECT_EQ(screen->current_view(), 1u);
  ASSERT_TRUE(send(action("gesture", "down")));
  // 0x02 is the bit that decode_ui_state reports as qsOverlay; the tap that follows clears it.
  EXPECT_EQ(screen->flags(), 0x02);
  ASSERT_TRUE(send(action("tap", {}, 10, 300)));
  EXPECT_EQ(screen->flags(), 0x00);
  EXPECT_EQ(screen->inputs().back(), (Bytes{2, 10, 0, 44, 1}));
  // Reads the outcome back through the state query, which must agree with the model's position 1.
  EXPECT_EQ(ui_state_job("UI state", 3s, path(), timings)->focusedView, 13);
}

TEST_F(UiOperations, RefusedInputSendsNothing) {
  plug_screen();
  // The tap has x but no y, so it passes the gate and is refused at validation, before any 0x0D
  // request goes out.
  auto refused = ui_input_job("UI input", 3s, UiInputRequest{path(), action("tap", {}, 5)}, timings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "tap y is required");
  EXPECT_GT(requests_of(2), 0u);  // the gate read the version first
  EXPECT_EQ(requests_of(0x0D), 0u);
}

TEST_F(UiOperations, ForceSkipsTheGate) {
  // This receiver is one the gate turns down. The same gesture is then sent twice, unforced and
  // forced, so the gate alone explains the difference.
  plug_screen({}, 0x80);
  auto gated = ui_input_job("UI input", 3s, UiInputRequest{path(), action("gesture", "home")}, timings);
  EXPECT_EQ(gated.error(), "current RX firmware does not support HID UI capture");
  EXPECT_EQ(requests_of(0x0D), 0u);
  // The trailing true is the request's force member.
  auto forced = ui_input_job("UI input", 3s, UiInputRequest{path(), action("gesture", "home"), true}, timings);
  ASSERT_TRUE(forced) << forced.error();
  EXPECT_EQ(screen->inputs().size(), 1u);
}

TEST_F(UiOperations, BusyPathAndJobTexts) {
  plug_screen();
  {
    // The guard is held under another label, yet both jobs are refused: the lock goes by path, and
    // the text names the job that was turned away. The block ends the hold before the timeout part
    // begins.
    auto held = device_service::DeviceCommandGuard::acquire(path(), "ui capture");
    ASSERT_TRUE(held);
    EXPECT_EQ(ui_input_job("UI input", 3s, UiInputRequest{path(), action("gesture", "up")}, timings).error(),
              "ui input busy, skipped duplicate request");
    EXPECT_EQ(ui_state_job("UI state", 3s, path(), timings).error(), "ui state busy, skipped duplicate request");
  }
  // A reply delayed by 400 ms cannot meet the 100 ms wait below, so the job gives up while its
  // request is still under way.
  device->set_faults(3, sim::FaultScript{.commands = {0x0C}, .reply_delay_ms = 400});
  EXPECT_EQ(ui_state_job("UI state", 100ms, path(), timings).error(), "UI state超时，设备可能正忙，请重新连接后重试");
  // The abandoned work may still hold the path, so the test waits for it to finish before the
  // simulated device goes away.
  EXPECT_TRUE(device_service::wait_until_device_path_free(path(), 60s));
}

}  // namespace
}  // namespace dz::ui_capture_service
