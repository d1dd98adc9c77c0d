// What a listing's answer costs the page's main thread when the desktop host
// hands it over: the host's reply script (reply_script) for 200 one-hour
// sessions of 900 segments, evaluated in a WebKitGTK view, beside the same
// script for 200 short sessions, and beside the earlier form of that script
// (the answer as the third of four call arguments, which the engine compiles
// as code). Each evaluation carries a fresh call id, as every real answer
// does, so none is served from the engine's cache of compiled scripts. The
// page's main-thread time is the longest stall of a 5 ms timer in the page
// while the script runs. Rounds alternate the three; each ratio is printed
// as min / median / max.
//   xvfb-run -a build/bench/bridge/dz_bridge_reply_bench [rounds, default 7]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ai_minutes/one_hour_session.hpp"
#include "ai_minutes_service/session_listing.hpp"
#include "common/json.hpp"
#include "platform/desktop/webview_bridge.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string listing(int segments) {
  std::vector<dz::ai_minutes::AiMinutesSession> sessions;
  for (int i = 0; i < 200; ++i) {
    sessions.push_back(dz::bench::one_hour_session(i, segments, "/home/user/.local/share/DeziZovav/ai-minutes"));
  }
  return dz::ai_minutes::sessions_compact_text(sessions);
}

// The earlier reply script: the answer as a literal among the call's arguments.
std::string four_argument_script(int id, const std::string& text) {
  return "window.__dzBridge.reply(" + std::to_string(id) + ",true," + text + ",\"load\");";
}

// The page: a bridge that takes the answer as the real one does (reads its
// value) and a timer that notes its longest stall.
constexpr const char* kPage = R"(<!doctype html><html><body><script>
window.__dzBridge = { reply(a, ok, value) { const v = a && typeof a === 'object' ? a.value : value;
  window.__count = Array.isArray(v) ? v.length : -1; } };
window.__stall = 0; let last = performance.now();
setInterval(() => { const t = performance.now(); window.__stall = Math.max(window.__stall, t - last); last = t; }, 5);
</script></body></html>)";

struct Run {
  WebKitWebView* view = nullptr;
  std::string long_answer, short_answer;
  int rounds = 7;
  int round = 0;
  size_t step = 0;
  int next_id = 1;
  std::string script;  // the one being evaluated
  // Per kind: main-thread stall and wall time of each round, in ms.
  std::vector<double> stall[3], wall[3];
  Clock::time_point start;
};

Run g;

const char* kKindNames[3] = {"long", "short", "long, four arguments"};

std::string script_for(int kind) {
  const int id = g.next_id++;
  if (kind == 2) return four_argument_script(id, g.long_answer);
  return dz::platform::reply_script(dz::Json(id), true, kind == 0 ? g.long_answer : g.short_answer, "load");
}

void next();

void read_stall(GObject* object, GAsyncResult* result, gpointer data) {
  const int kind = GPOINTER_TO_INT(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (!value) {
    std::fprintf(stderr, "reading the stall failed: %s\n", error ? error->message : "?");
    std::exit(1);
  }
  g.stall[kind].push_back(jsc_value_to_double(value));
  g_object_unref(value);
  next();
}

void answered(GObject* object, GAsyncResult* result, gpointer data) {
  const int kind = GPOINTER_TO_INT(data);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - g.start).count();
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (error) {
    std::fprintf(stderr, "the reply script failed: %s\n", error->message);
    std::exit(1);
  }
  if (value) g_object_unref(value);
  g.wall[kind].push_back(ms);
  // Read the stall once the timer has run again after the script.
  g_timeout_add(100, [](gpointer d) -> gboolean {
    constexpr const char* kRead = "(() => { const s = window.__stall; window.__stall = 0; return window.__count === 200 ? s : -1; })()";
    webkit_web_view_evaluate_javascript(g.view, kRead, -1, nullptr, nullptr, nullptr, read_stall, d);
    return G_SOURCE_REMOVE;
  }, data);
}

void evaluate(int kind) {
  g.script = script_for(kind);
  // The timer's record starts afresh just before the script goes.
  g_timeout_add(300, [](gpointer) -> gboolean {
    webkit_web_view_evaluate_javascript(g.view, "window.__stall = 0", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
  }, nullptr);
  g_timeout_add(400, [](gpointer d) -> gboolean {
    g.start = Clock::now();
    webkit_web_view_evaluate_javascript(g.view, g.script.data(), static_cast<gssize>(g.script.size()), nullptr,
                                        nullptr, nullptr, answered, d);
    return G_SOURCE_REMOVE;
  }, GINT_TO_POINTER(kind));
}

struct Spread {
  double min, median, max;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

void report(const char* what, int a, int b, const std::vector<double>* values) {
  std::vector<double> ratios;
  for (size_t i = 0; i < values[a].size(); ++i) ratios.push_back(values[a][i] / values[b][i]);
  const Spread r = spread(ratios);
  std::printf("BRIDGE_REPLY %s: ratio min %.2f median %.2f max %.2f (%s median %.0f ms, %s median %.0f ms)\n", what,
              r.min, r.median, r.max, kKindNames[a], spread(values[a]).median, kKindNames[b],
              spread(values[b]).median);
}

void next() {
  if (g.step == 3) {
    g.step = 0;
    ++g.round;
  }
  if (g.round == g.rounds) {
    // The first round warms the engine; it is left out.
    for (auto* set : {g.stall, g.wall}) {
      for (int k = 0; k < 3; ++k) set[k].erase(set[k].begin());
    }
    report("long listing beside short (page main thread)", 0, 1, g.stall);
    report("long listing beside short (wall)", 0, 1, g.wall);
    report("long listing, one-object call beside four-argument call (page main thread)", 0, 2, g.stall);
    report("long listing, one-object call beside four-argument call (wall)", 0, 2, g.wall);
    std::printf("BRIDGE_REPLY answers: long %.1f MB, short %.2f MB\n", g.long_answer.size() / 1e6,
                g.short_answer.size() / 1e6);
    gtk_main_quit();
    return;
  }
  // Which goes first turns with the round.
  const int kind = (g.step + g.round) % 3;
  ++g.step;
  evaluate(kind);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g.rounds = 1 + (argc > 1 ? std::max(1, std::atoi(argv[1])) : 7);
  g.long_answer = listing(900);
  g.short_answer = listing(3);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g.view));
  g_signal_connect(g.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) next();
                   }),
                   nullptr);
  webkit_web_view_load_html(g.view, kPage, "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
