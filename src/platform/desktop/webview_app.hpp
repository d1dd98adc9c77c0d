#pragma once
// The desktop web-view application: one main window showing the embedded page
// under its content security policy, a bridge for the page's calls (commands,
// native dialogs, the sign-in credential) and events, the "dzasset:" scope for
// captures, and a tray icon with a menu. GTK 3 + WebKitGTK on Linux.
//
// Threads: run() and every handler here but the invoke handler run on the
// calling (main) thread's event loop. The invoke handler runs on the host's one
// command thread, one call at a time in arrival order; its reply may be called
// from any thread and is carried back to the event loop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "config/app_config.hpp"

namespace dz::platform {

class WebviewApp;

class WebviewWindow {
 public:
  virtual ~WebviewWindow() = default;
  virtual std::string_view label() const = 0;
  virtual WebviewApp& app() = 0;
  virtual Status show() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status hide() = 0;
  // Iconifies the window: it stays on the task bar.
  virtual Status minimize() = 0;
  // Whether the window gave its page up (the page process ended too often)
  // and shows a plain error text instead.
  virtual bool page_given_up() const = 0;
  // Asks the page which of its own work runs (the names it gives, such as
  // "upgrade"). Never waits: `answer` is called once, later, on the event
  // loop, with the page's answer, or with nothing when the page gives none
  // within kPageWorkAnswerBound (a page that no longer answers holds nothing).
  // While one ask waits, another is dropped: the first answer decides.
  virtual void ask_page_work(std::function<void(std::vector<std::string>)> answer) = 0;
};

// How long a close waits for the page to say what it runs.
inline constexpr std::chrono::milliseconds kPageWorkAnswerBound{1000};

enum class WindowEventKind { CloseRequested, Focused, Unfocused };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  // For a close request: keep the window open (the handler decides what happens).
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
};

// What the user did with the pointer on the tray icon. A tray host reports
// what its protocol carries: a StatusNotifierItem host reports a primary
// activation (a left click, released), a secondary one (a middle click) and
// a request for a context menu (a right click) that it does not show itself;
// an XEmbed system tray passes the pointer's own presses and releases, which
// the icon reports as they come (the second press of a double click as the
// double click), for the left, middle and right buttons.
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Pressed, Released };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Released;  // for a click
};

enum class TrayState { Unknown, Shown, Absent };

struct TrayIconSpec {
  std::string tooltip;
  std::span<const std::uint8_t> png;  // the icon image, decoded when the tray is made
  std::vector<TrayMenuItem> menu;
  std::function<void(WebviewApp&, std::string_view item_id)> on_menu;
  std::function<void(WebviewApp&, const TrayIconEvent&)> on_icon;
};

class WebviewApp {
 public:
  virtual ~WebviewApp() = default;
  // The window of that label, or nullptr.
  virtual WebviewWindow* get_window(std::string_view label) = 0;
  // Ends the event loop; run() then returns `code`. Callable from any thread.
  virtual void exit(int code) = 0;
  // Builds the tray icon and registers it for the rest of the process.
  virtual Status add_tray_icon(const TrayIconSpec& spec) = 0;
  // Whether a tray host currently shows this application's tray icon (a
  // desktop panel); without one a hidden window could never come back. Kept
  // from what the tray's protocol tells the host: it never waits. Unknown
  // while the tray's answers are still on their way (a panel that answers
  // slowly at start).
  virtual TrayState tray_state() = 0;
  // Events to the page, from any thread.
  virtual EventSink& events() = 0;
  // The configuration the application runs with.
  virtual const config::AppContext& context() const = 0;
};

struct InvokeCall {
  std::string cmd;
  Json args;
  // ok: json_text is the result's JSON text; not ok: the error as a JSON string text.
  std::function<void(bool ok, std::string json_text)> reply;
  WebviewApp* app = nullptr;
};

// What the host is asked to run with, gathered by the builder.
struct WebviewAppSpec {
  bool dialogs = false;
  std::function<Status(WebviewApp&)> setup;
  std::function<void(WebviewWindow&, WindowEvent&)> window_event;
  std::function<void(InvokeCall)> invoke;
  // The host values the page asks for with a "config" call (the account
  // service origins), as a JSON object.
  Json page_config = Json::object();
  // What a "work" call of the page answers: the kinds of the back end's work
  // that run now.
  std::function<std::vector<std::string>()> running_work;
  // What a "held" call of the page answers: the kinds of the work that holds
  // a close the page may not have heard of (it was loading); and what a
  // "held" call that dismisses it does (the page's notice of it has gone).
  std::function<std::vector<std::string>()> held_close;
  std::function<void()> dismiss_held_close;
};

class WebviewAppBuilder {
 public:
  // Lets the page use the native file-open, file-save and message dialogs.
  WebviewAppBuilder& dialogs();
  // Run once when the event loop is ready; an error ends the run with it.
  WebviewAppBuilder& setup(std::function<Status(WebviewApp&)> step);
  WebviewAppBuilder& on_window_event(std::function<void(WebviewWindow&, WindowEvent&)> handler);
  WebviewAppBuilder& invoke_handler(std::function<void(InvokeCall)> handler);
  // What the page's "config" calls answer.
  WebviewAppBuilder& page_config(Json values);
  // What the page's "work" calls answer.
  WebviewAppBuilder& running_work(std::function<std::vector<std::string>()> kinds);
  // What the page's "held" calls answer, and what dismisses the held close.
  WebviewAppBuilder& held_close(std::function<std::vector<std::string>()> kinds, std::function<void()> dismiss);

  // Creates the main window from the context and runs the event loop on the
  // calling thread until exit() is asked for. Answers the exit code, or the
  // error that kept the application from running.
  Result<int> run(config::AppContext context);

 private:
  WebviewAppSpec spec_;
};

}  // namespace dz::platform
