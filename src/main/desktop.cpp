// The desktop application: the builder with the native dialogs, the tray, the
// close-to-tray rule and the command dispatcher; the configuration built on its
// own start-up thread; then the window and tray event loop on the main thread.
#include "main/desktop.hpp"

#include "config/site_settings.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "app_log/pending_exports.hpp"
#include "commands/command_request.hpp"
#include "commands/long_work.hpp"
#include "config/app_config.hpp"
#include "main/desktop_tray.hpp"
#include "main/exit_codes.hpp"
#include "platform/desktop/dialog_language.hpp"
#include "platform/desktop/webview_app.hpp"

namespace dz {
namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

[[noreturn]] void panic(const std::string& text) {
  const std::string line = "dezizovav: " + text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::fflush(stdout);
  std::_Exit(kPanicExitCode);
}

// Runs on the host's command thread, one call at a time.
void dispatch_command(platform::InvokeCall call) {
  platform::WebviewApp* app = call.app;
  commands::AppHandle handle;
  if (app) {
    handle.events = &app->events();
    handle.request_exit = [app](int code) { app->exit(code); };
  }
  commands::handle_command(commands::CommandRequest{
      std::move(call.cmd), commands::Payload(std::move(call.args)), commands::CommandReply(std::move(call.reply)),
      std::move(handle)});
}

struct ContextThread {
  std::optional<config::AppContext> context;
  std::string failure;
};

void* context_thread_closure(void* arg) {
  auto* out = static_cast<ContextThread*>(arg);
  try {
    out->context = config::generated_context();
  } catch (const std::exception& e) {
    out->failure = e.what();
  } catch (...) {
    out->failure = "unknown exception";
  }
  return nullptr;
}

config::AppContext build_context() {
  ContextThread result;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextThreadStack) != 0 ||
      pthread_create(&thread, &attr, context_thread_closure, &result) != 0) {
    panic("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  if (!result.context) {
    panic("the generated application context panicked during creation: " + result.failure);
  }
  return std::move(*result.context);
}

}  // namespace

int run_desktop(int, char**) {
  // Before any thread: the file dialogs switch GTK's language in place later.
  platform::keep_language_variable();
  commands::remove_stale_downloads();
  platform::WebviewAppBuilder builder;
  // The window's handlers and the page's calls run on the event loop, which
  // ends before this function does.
  HeldClose held;
  builder.dialogs()
      .setup(setup_tray)
      .on_window_event([&held](platform::WebviewWindow& window, platform::WindowEvent& event) {
        hide_on_close(window, event, commands::long_work_running, held);
      })
      .invoke_handler(dispatch_command)
      .running_work(commands::long_work_running)
      .held_close([&held] { return held.still_held(commands::long_work_running()); }, [&held] { held.dismiss(); });
  const config::SiteSettings sites = config::site_settings();
  builder.page_config(Json{{"global", sites.global_api_origin}, {"china", sites.china_api_origin}});
  // What exports cut off by an earlier run's end left behind; off the start.
  std::thread(app_log::sweep_pending_exports).detach();
  config::AppContext context = build_context();
  Result<int> ran = builder.run(std::move(context));
  if (!ran) panic("failed to run RQ52 Tools: " + ran.error());
  std::fflush(stdout);
  std::fflush(stderr);
  // Commands, downloads and device jobs still running end with the process.
  std::_Exit(*ran);
}

}  // namespace dz
