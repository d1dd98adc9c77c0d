#include "main/desktop_tray.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
  platform::TrayState tray = platform::TrayState::Shown;
  bool requests_fail = false;
  bool given_up = false;
  // The page's answer to the question of what it runs, kept until answer_page().
  std::function<void(std::vector<std::string>)> page_question;
  platform::TrayIconSpec tray_spec;

  platform::WebviewWindow* get_window(std::string_view label) override {
    return has_window && label == "main" ? this : nullptr;
  }
  void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
  Status add_tray_icon(const platform::TrayIconSpec& spec) override {
    tray_spec = spec;
    return {};
  }
  platform::TrayState tray_state() override { return tray; }
  EventSink& events() override { return sink_; }
  const config::AppContext& context() const override { return context_; }

  std::string_view label() const override { return "main"; }
  platform::WebviewApp& app() override { return *this; }
  Status show() override { return record("show"); }
  Status unminimize() override { return record("unminimize"); }
  Status set_focus() override { return record("focus"); }
  Status hide() override { return record("hide"); }
  Status minimize() override { return record("minimize"); }
  bool page_given_up() const override { return given_up; }
  void ask_page_work(std::function<void(std::vector<std::string>)> answer) override {
    calls.push_back("ask the page");
    page_question = std::move(answer);
  }
  void answer_page(std::vector<std::string> work) {
    ASSERT_TRUE(page_question) << "the page was not asked";
    auto answer = std::move(page_question);
    page_question = nullptr;
    answer(std::move(work));
  }

 private:
  Status record(std::string what) {
    calls.push_back(std::move(what));
    if (requests_fail) return Err("the window system refused");
    return {};
  }
  // Events to the page are recorded among the calls.
  struct Sink final : EventSink {
    explicit Sink(std::vector<std::string>& calls) : calls(calls) {}
    void emit(std::string_view event, const Json& payload) override {
      calls.push_back("event " + std::string(event) + " " + payload.dump());
    }
    std::vector<std::string>& calls;
  } sink_{calls};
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

using Work = std::vector<std::string>;

TEST(HideOnClose, HidesToATrayMinimizesWhileItIsUnknownAndElseAsksWhatRuns) {
  using T = platform::TrayState;
  struct Case {
    T tray;
    bool given_up;
    Work back_end;
    bool prevented;
    std::vector<std::string> calls;
  };
  const std::string deferred = R"(event window-close-deferred {"work":["write"]})";
  const Case cases[] = {
      // A tray shows the icon: the close hides the window, whatever runs.
      {T::Shown, false, {"write"}, true, {"hide"}},
      {T::Shown, true, {"write"}, true, {"hide"}},
      // The tray has not answered yet: the window only goes out of the way,
      // and the page hears of the back end's work that holds it.
      {T::Unknown, false, {}, true, {"minimize"}},
      {T::Unknown, false, {"write"}, true, {"minimize", deferred}},
      {T::Unknown, true, {"write"}, true, {"minimize", deferred}},
      // No tray: the page is asked before anything happens...
      {T::Absent, false, {"write"}, true, {"ask the page"}},
      // ...but a window without its page has nobody to ask or tell: it
      // closes, unless the back end's own work runs, which a close never cuts.
      {T::Absent, true, {}, false, {}},
      {T::Absent, true, {"write"}, true, {"minimize"}},
  };
  for (const auto& c : cases) {
    for (bool fails : {false, true}) {
      FakeHost host;
      host.tray = c.tray;
      host.given_up = c.given_up;
      host.requests_fail = fails;
      platform::WindowEvent close{platform::WindowEventKind::CloseRequested};
      int asked = 0;
      HeldClose held;
      hide_on_close(host, close, [&asked, &c] { ++asked; return c.back_end; }, held);
      const std::string label = fmt::format("tray {} given up {} work {} fails {}", static_cast<int>(c.tray),
                                            c.given_up, c.back_end.size(), fails);
      EXPECT_EQ(close.close_prevented, c.prevented) << label;
      EXPECT_EQ(host.calls, c.calls) << label;
      // What the page is told of is kept for a page that was not listening.
      const bool told = std::find(c.calls.begin(), c.calls.end(), deferred) != c.calls.end();
      EXPECT_EQ(held.still_held({"write"}), told ? Work{"write"} : Work{}) << label;
      if (c.tray == T::Absent && !c.given_up) {
        EXPECT_EQ(asked, 0) << "the back end is asked only once the page has answered: " << label;
      }
    }
  }
  for (auto kind : {platform::WindowEventKind::Focused, platform::WindowEventKind::Unfocused}) {
    for (T tray : {T::Shown, T::Unknown, T::Absent}) {
      FakeHost host;
      host.tray = tray;
      platform::WindowEvent event{kind};
      HeldClose held;
      hide_on_close(host, event, [] { return Work{"write"}; }, held);
      EXPECT_FALSE(event.close_prevented);
      EXPECT_TRUE(host.calls.empty());
    }
  }
}

TEST(HideOnClose, WithoutATrayTheAnswersDecideBetweenTheEndAndTheNotice) {
  struct Case {
    Work back_end, page;
    std::vector<std::string> after_answer;
  };
  const Case cases[] = {
      // Nothing runs (or the page did not answer in time): the program ends.
      {{}, {}, {"exit 0"}},
      // Work of either side, or both, minimizes the window and names it all, each once.
      {{"import"}, {}, {"minimize", R"(event window-close-deferred {"work":["import"]})"}},
      {{}, {"upgrade"}, {"minimize", R"(event window-close-deferred {"work":["upgrade"]})"}},
      {{"write", "recording"}, {"upgrade", "write"},
       {"minimize", R"(event window-close-deferred {"work":["write","recording","upgrade"]})"}},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.tray = platform::TrayState::Absent;
    platform::WindowEvent close{platform::WindowEventKind::CloseRequested};
    Work back_end;  // what runs when the page answers, not when the close came
    HeldClose held;
    hide_on_close(host, close, [&back_end] { return back_end; }, held);
    back_end = c.back_end;
    host.answer_page(c.page);
    std::vector<std::string> expected{"ask the page"};
    expected.insert(expected.end(), c.after_answer.begin(), c.after_answer.end());
    EXPECT_EQ(host.calls, expected) << ::testing::PrintToString(c.page);
    EXPECT_TRUE(close.close_prevented);
  }
}

// A close held while the page was loading (or loading again after its process
// ended) is read by the page when it starts: what still runs of the work that
// held it, until the page's notice of it goes or that work has ended.
TEST(HeldClose, APageThatStartsLaterReadsTheHeldCloseUntilItsNoticeGoesOrItsWorkEnds) {
  FakeHost host;
  host.tray = platform::TrayState::Absent;
  platform::WindowEvent close{platform::WindowEventKind::CloseRequested};
  HeldClose held;
  EXPECT_EQ(held.still_held({"write"}), Work{});
  hide_on_close(host, close, [] { return Work{"write"}; }, held);
  // The page did not answer in time (it was loading): the back end's write holds the close.
  host.answer_page({});
  EXPECT_EQ(host.calls.back(), R"(event window-close-deferred {"work":["write"]})");
  // Read as often as pages start, naming only what held the close and still runs.
  EXPECT_EQ(held.still_held({"import", "write"}), Work{"write"});
  EXPECT_EQ(held.still_held({"write"}), Work{"write"});
  held.dismiss();
  EXPECT_EQ(held.still_held({"write"}), Work{});

  // The page's own run is not read back: a page that starts has none yet.
  hide_on_close(host, close, [] { return Work{"write", "recording"}; }, held);
  host.answer_page({"upgrade"});
  EXPECT_EQ(held.still_held({"recording", "write"}), (Work{"write", "recording"}));
  // The work ended before any page read it: forgotten, even when the same kind runs again later.
  EXPECT_EQ(held.still_held({"import"}), Work{});
  EXPECT_EQ(held.still_held({"write"}), Work{});
}

}  // namespace
}  // namespace dz
