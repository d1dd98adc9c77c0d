#include "main/desktop_tray.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dz {
namespace {

using platform::MouseButton;
using platform::MouseButtonState;
using platform::TrayIconEvent;
using platform::TrayIconEventKind;

// A host that records what the handlers ask of it.
class FakeHost final : public platform::WebviewApp, public platform::WebviewWindow {
 public:
  std::vector<std::string> calls;
  bool has_window = true;
  bool tray = true;
  bool requests_fail = false;
  platform::TrayIconSpec tray_spec;

  platform::WebviewWindow* get_window(std::string_view label) override {
    return has_window && label == "main" ? this : nullptr;
  }
  void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
  Status add_tray_icon(const platform::TrayIconSpec& spec) override {
    tray_spec = spec;
    return {};
  }
  bool tray_available() override { return tray; }
  EventSink& events() override { std::abort(); }
  const config::AppContext& context() const override { return context_; }

  std::string_view label() const override { return "main"; }
  platform::WebviewApp& app() override { return *this; }
  Status show() override { return record("show"); }
  Status unminimize() override { return record("unminimize"); }
  Status set_focus() override { return record("focus"); }
  Status hide() override { return record("hide"); }
  Status minimize() override { return record("minimize"); }

 private:
  Status record(std::string what) {
    calls.push_back(std::move(what));
    if (requests_fail) return Err("the window system refused");
    return {};
  }
  config::AppContext context_;
};

const std::vector<std::string> kShown{"show", "unminimize", "focus"};

TEST(TrayIconEvent, OnlyALeftReleaseOrALeftDoubleClickShowsTheWindow) {
  struct Case {
    TrayIconEvent event;
    bool shows;
  };
  using K = TrayIconEventKind;
  using B = MouseButton;
  using S = MouseButtonState;
  const Case cases[] = {
      {{K::Click, B::Left, S::Released}, true},   {{K::DoubleClick, B::Left, S::Released}, true},
      {{K::DoubleClick, B::Left, S::Pressed}, true}, {{K::Click, B::Left, S::Pressed}, false},
      {{K::Click, B::Right, S::Released}, false}, {{K::Click, B::Right, S::Pressed}, false},
      {{K::DoubleClick, B::Right, S::Released}, false}, {{K::Click, B::Middle, S::Released}, false},
      {{K::DoubleClick, B::Middle, S::Released}, false}, {{K::Enter, B::Left, S::Released}, false},
      {{K::Move, B::Left, S::Released}, false},   {{K::Leave, B::Left, S::Released}, false},
  };
  for (const auto& c : cases) {
    FakeHost host;
    on_tray_icon_event(host, c.event);
    EXPECT_EQ(host.calls, c.shows ? kShown : std::vector<std::string>{})
        << "kind " << static_cast<int>(c.event.kind) << " button " << static_cast<int>(c.event.button) << " state "
        << static_cast<int>(c.event.state);
  }
}

TEST(TrayIconEvent, ShowingMakesEveryRequestAndNeedsAWindow) {
  FakeHost failing;
  failing.requests_fail = true;
  on_tray_icon_event(failing, {});
  EXPECT_EQ(failing.calls, kShown);

  FakeHost none;
  none.has_window = false;
  on_tray_icon_event(none, {});
  on_tray_menu_event(none, "tray-show");
  EXPECT_TRUE(none.calls.empty());
}

TEST(TrayMenu, ItemsMatchExactly) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"tray-show", kShown}, {"tray-quit", {"exit 0"}}, {"Tray-show", {}}, {"tray-quit ", {}}, {"tray", {}}, {"", {}},
  };
  for (const auto& [id, expected] : cases) {
    FakeHost host;
    on_tray_menu_event(host, id);
    EXPECT_EQ(host.calls, expected) << id;
  }
}

TEST(TraySetup, IconHasTheTooltipTheMenuAndBothHandlers) {
  FakeHost host;
  ASSERT_TRUE(setup_tray(host));
  const auto& spec = host.tray_spec;
  EXPECT_EQ(spec.tooltip, "DeziZovav");
  ASSERT_EQ(spec.menu.size(), 2u);
  EXPECT_EQ(spec.menu[0].id, "tray-show");
  EXPECT_EQ(spec.menu[0].text, "显示 DeziZovav");
  EXPECT_EQ(spec.menu[1].id, "tray-quit");
  EXPECT_EQ(spec.menu[1].text, "退出 DeziZovav");
  ASSERT_TRUE(spec.on_menu && spec.on_icon);
  spec.on_icon(host, {TrayIconEventKind::DoubleClick, MouseButton::Left, MouseButtonState::Released});
  spec.on_menu(host, "tray-quit");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"show", "unminimize", "focus", "exit 0"}));
}

TEST(HideOnClose, ACloseIsAlwaysPreventedAndHidesOnlyWhereATrayShowsTheIcon) {
  for (bool tray : {true, false}) {
    for (bool fails : {false, true}) {
      FakeHost host;
      host.tray = tray;
      host.requests_fail = fails;
      platform::WindowEvent close{platform::WindowEventKind::CloseRequested};
      hide_on_close(host, close);
      EXPECT_TRUE(close.close_prevented) << tray << fails;
      EXPECT_EQ(host.calls, std::vector<std::string>{tray ? "hide" : "minimize"}) << tray << fails;
    }
  }
  for (auto kind : {platform::WindowEventKind::Focused, platform::WindowEventKind::Unfocused}) {
    FakeHost host;
    platform::WindowEvent event{kind};
    hide_on_close(host, event);
    EXPECT_FALSE(event.close_prevented);
    EXPECT_TRUE(host.calls.empty());
  }
}

}  // namespace
}  // namespace dz
