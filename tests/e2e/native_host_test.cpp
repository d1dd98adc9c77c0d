// The native host end to end, under a virtual X server: the real GTK window
// and web view of platform/webview_app with a small fixture page in place of
// the embedded page. The page drives the bridge (commands, credential, dialog
// permission, the file dialog's buttons and words in the page's language, events from a worker thread, messages nested 512, 513 and
// 100,000 levels deep, a lone surrogate, messages that do not parse with and
// without a readable id, values that are not texts), the policy (an inline
// script), the "dzasset:" scope, the context menu's items on a right click
// in a text field, on a selection and on an image (labelled with the labels
// the page gave), the host's bounded question of what the page runs (answered,
// and not answered by a page that hangs), the back end's running work, the
// page's visibility as
// the window is hidden and shown, then reports; this program checks the report and exits
// 0 when every check holds. Last, a reload: a call of the page before it,
// answered late, settles no call of the reloaded page. Needs LOCALAPPDATA pointed at a temporary folder
// and libsecret's file backend (SECRET_BACKEND=file ...).
#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <atomic>
#include <chrono>
#include <vector>
#include <memory>
#include <functional>

#include "platform/desktop/webview_app.hpp"
// Last, for the window's X id: the X headers' macros (Status among them)
// would otherwise take names of ours.
#include <gdk/gdkx.h>
#undef Status

namespace {

namespace fs = std::filesystem;
using dz::Json;

const char* kIndex = R"(<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>native host test</title>
<script type="module" src="/test.js"></script></head><body><div id="root"></div>
<input id="field" value="some words" style="width:200px"><p id="para">selectable words</p>
<img id="pic" width="128" height="128" alt="picture"></body></html>)";

const char* kScript = R"JS(
const pending = new Map();
const events = [];
const violations = [];
let next = 1;
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
window.__dzBridge = {
  reply({ id, ok, value }) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    ok ? call.resolve(value) : call.reject(value);
  },
  event(name, payload) { events.push([name, payload]); },
};
function send(kind, fields, id = next++) {
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.dz.postMessage(JSON.stringify({ kind, id, ...fields }));
  });
}
const invoke = (cmd, args = {}) => send('invoke', { cmd, args });
const rejected = (p) => p.then((v) => ['resolved', v], (e) => ['rejected', e]);
const load = (src) => new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve(img.naturalWidth);
  img.onerror = () => resolve(0);
  img.src = src;
});
const asset = (p) => 'dzasset://localhost/' + encodeURIComponent(p);
async function main() {
  const r = {};
  r.echo = await invoke('echo', { text: '</script>\u2028"); x("' });
  r.failure = await rejected(invoke('fail'));
  r.unknown = await rejected(invoke('nope'));
  r.order = await Promise.all([1, 2, 3, 4, 5].map((n) => invoke('order', { n })));
  // Messages the host cannot take are answered under their id; one without a
  // readable id has nobody to answer, and the calls after it go on.
  const post = (text, id) => new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.dz.postMessage(text);
  });
  const nested = (levels, id) =>
    post(`{"kind":"invoke","id":"${id}","cmd":"echo","args":{"v":${'['.repeat(levels)}${']'.repeat(levels)}}}`, id);
  const depth = (v) => { let n = 0; for (; Array.isArray(v); v = v[0]) n++; return n; };
  // With the message and its args, 510 arrays make 512 levels.
  r.levels_512 = await nested(510, 'n512').then((v) => depth(v.v), (e) => String(e));
  r.levels_513 = await rejected(nested(511, 'n513'));
  r.levels_100000 = await rejected(nested(100000, 'n100000'));
  r.lone_surrogate = await invoke('echo', { text: 'a\uD800b' });
  r.broken_after_id = await rejected(post('{"kind":"invoke","id":"b1","cmd":"echo","args":{"a":tru}}', 'b1'));
  window.webkit.messageHandlers.dz.postMessage('{"kind":"invoke","cmd":"echo","args":{"a":tru}}');
  r.after_unanswerable = await invoke('echo', { n: 1 });
  // A value that is not a text is answered under the id it holds; one
  // without an id is only logged, and the calls after it go on.
  r.object_message = await rejected(post({ kind: 'invoke', id: 'o1', cmd: 'echo', args: {} }, 'o1'));
  window.webkit.messageHandlers.dz.postMessage(42);
  r.after_number = await invoke('echo', { n: 2 });
  const name = 'dezizovav.authToken';
  // A command that waits for the page keeps the command thread busy; the
  // credential storage still answers, and the page then lets the command go.
  const held = invoke('hold');
  r.token_while_held = await send('credential', { op: 'get', name });
  await send('dialog', { op: 'message', options: { message: 'release' } });
  r.held = await held;
  r.set = await send('credential', { op: 'set', name, value: 'tok-é' });
  r.token = await send('credential', { op: 'get', name });
  await send('credential', { op: 'remove', name });
  r.token_after = await send('credential', { op: 'get', name });
  r.other_item = await rejected(send('credential', { op: 'get', name: 'dezizovav.locale' }));
  r.bad_dialog = await rejected(send('dialog', { op: 'exec', options: {} }));
  const s = document.createElement('script');
  s.textContent = 'window.__inlineRan = true;';
  document.head.appendChild(s);
  r.inline_ran = window.__inlineRan === true;
  try {
    localStorage.setItem('dezizovav.locale', 'de');
    r.local_storage = localStorage.getItem('dezizovav.locale');
  } catch (e) {
    r.local_storage = String(e);
  }
  // The embedded files: the media type follows the extension, an unknown path is not found.
  const head = (p) => fetch(p).then((res) => [res.status, res.headers.get('content-type')], (e) => [0, String(e)]);
  r.script_file = await head('/test.js');
  r.missing_file = await head('/assets/missing.js');
  const paths = await invoke('paths');
  r.inside = await load(asset(paths.inside));
  r.outside = await load(asset(paths.outside));
  r.link_out = await load(asset(paths.link_out));
  // Right clicks on an image, on a selection and in a text field: the host
  // reports the items of the menu each would open.
  const pic = document.getElementById('pic');
  pic.src = asset(paths.inside);
  await pic.decode().catch(() => {});
  const centre = (el) => {
    const b = el.getBoundingClientRect();
    return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];
  };
  window.getSelection().selectAllChildren(document.getElementById('para'));
  r.menu_labels = await send('menu', { labels: { cut: 'Ausschneiden', copy: 'Kopieren', paste: 'Einfügen', selectAll: 'Alles_auswählen' } });
  r.menus = await invoke('context_menus', {
    clicks: [['selection', ...centre(document.getElementById('para'))], ['image', ...centre(pic)],
             ['field', ...centre(document.getElementById('field'))]],
  });
  // What the page runs, as the host asks it on a close: answered while the
  // page answers; nothing from a page that is stuck past the host's bound.
  r.back_end_work = await send('work', {});
  // A close held before the page listened is read, until its notice is dismissed.
  r.held_close = [await send('held', { op: 'read' }), await send('held', { op: 'dismiss' }), await send('held', { op: 'read' })];
  window.__dzBridge.running_work = () => JSON.stringify(['upgrade', 'bad name', 'upgrade']);
  r.work_answered = await invoke('ask_work');
  const hung = invoke('ask_work');
  const stuck_until = Date.now() + 2500;
  while (Date.now() < stuck_until) { /* a page that no longer answers */ }
  r.work_hung = await hung;
  delete window.__dzBridge.running_work;
  r.msg_ok = await send('dialog', { op: 'message', options: { message: '<b>删除？</b>', kind: 'warning', buttons: 'okCancel' } });
  r.msg_cancel = await send('dialog', { op: 'message', options: { message: 'second', kind: 'warning', buttons: 'okCancel', okLabel: 'Löschen', cancelLabel: 'Abbrechen' } });
  r.open_cancel = await send('dialog', { op: 'open', options: {
    title: 'Öffnen', filters: [{ name: 'PNG', extensions: ['png'] }], okLabel: 'Ö_ffnen', cancelLabel: 'Abbrechen', locale: 'de-DE' } });
  r.save = await send('dialog', { op: 'save', options: { defaultPath: paths.save } });
  // Hiding the window hides the page, showing it shows the page again.
  const seen = [];
  document.addEventListener('visibilitychange', () => seen.push(document.visibilityState));
  const until = async (check) => {
    for (let i = 0; i < 200 && !check(); i++) await new Promise((res) => setTimeout(res, 50));
  };
  r.visibility_at_start = document.visibilityState;
  await invoke('window', { op: 'hide' });
  await until(() => seen.length >= 1);
  r.visibility_hidden = document.visibilityState;
  await invoke('window', { op: 'show' });
  await until(() => seen.length >= 2);
  r.visibility_shown = document.visibilityState;
  r.visibility_events = seen;
  await invoke('emit');
  for (let i = 0; i < 200 && events.length === 0; i++) await new Promise((res) => setTimeout(res, 50));
  r.events = events;
  // Navigation away from the page's origin is refused: the page stays.
  location.href = 'about:blank';
  await new Promise((res) => setTimeout(res, 1500));
  r.location_after = location.href;
  r.violations = violations;
  await invoke('report', r);
  // A slow call under id 1, then a reload: the reloaded page's own first call
  // (id 1 again) must be settled by its own answer, not by the slow one.
  send('invoke', { cmd: 'slow', args: {} }, 1);
  await invoke('slow_held');
  location.replace('dezizovav://app/index.html?reloaded');
}
async function reloaded() {
  const probe = await invoke('probe');
  await invoke('reloaded_report', { probe });
}
if (location.search === '?reloaded') {
  reloaded().catch((e) => invoke('reloaded_report', { crashed: String(e) }));
} else {
  main().catch((e) => invoke('report', { crashed: String(e) }));
}
)JS";

std::string compress(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

int failures = 0;
// How long the host's last question to the page took, in milliseconds.
std::atomic<long> g_work_ask_ms{0};
std::atomic<bool> g_released{false};

// Plays the user in front of the dialogs: OK on the first message, Cancel on
// the second; Cancel on the open dialog; Save on the save dialog.
struct DialogScript {
  int messages = 0;
  std::vector<std::string> message_texts;
  // "{OK label}|{Cancel label}" of each message dialog
  std::vector<std::string> button_labels;
  bool markup = false;
  // Of each file dialog: "{accept label}|{cancel label}", whether GTK's own
  // words in it are German, and LANGUAGE while it is open and after it.
  std::vector<std::string> file_buttons;
  std::vector<bool> file_words_german;
  std::vector<std::string> language_during, language_after;
  // A save dialog answers after checking the file, so it may still show at the next look.
  GtkWidget* last_file_dialog = nullptr;
} g_dialogs;

// Every label's text in a dialog, its internal widgets (the places, the path bar) included.
void label_texts(GtkWidget* widget, std::vector<std::string>& out) {
  if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer p) { label_texts(child, *static_cast<std::vector<std::string>*>(p)); }, &out);
  }
}

std::string language_variable() {
  const char* value = std::getenv("LANGUAGE");
  return value ? value : "(unset)";
}

gboolean answer_dialogs(gpointer) {
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!gtk_widget_get_mapped(w)) continue;
    if (GTK_IS_MESSAGE_DIALOG(w)) {
      gchar* text = nullptr;
      gboolean markup = FALSE;
      g_object_get(w, "text", &text, "use-markup", &markup, nullptr);
      if (text && std::strcmp(text, "release") == 0) {
        g_free(text);
        g_released = true;
        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
        break;
      }
      g_dialogs.message_texts.push_back(text ? text : "");
      g_dialogs.markup |= markup;
      auto label = [w](gint response) {
        GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), response);
        const gchar* text = b && GTK_IS_BUTTON(b) ? gtk_button_get_label(GTK_BUTTON(b)) : nullptr;
        return std::string(text ? text : "");
      };
      g_dialogs.button_labels.push_back(label(GTK_RESPONSE_OK) + "|" + label(GTK_RESPONSE_CANCEL));
      g_free(text);
      gtk_dialog_response(GTK_DIALOG(w), g_dialogs.messages++ == 0 ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
      break;
    }
    if (GTK_IS_FILE_CHOOSER_DIALOG(w)) {
      const bool save = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(w)) == GTK_FILE_CHOOSER_ACTION_SAVE;
      if (w == g_dialogs.last_file_dialog) {
        gtk_dialog_response(GTK_DIALOG(w), save ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        break;
      }
      g_dialogs.last_file_dialog = w;
      auto label = [w](gint response) {
        GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), response);
        const gchar* text = b && GTK_IS_BUTTON(b) ? gtk_button_get_label(GTK_BUTTON(b)) : nullptr;
        return std::string(text ? text : "");
      };
      g_dialogs.file_buttons.push_back(label(GTK_RESPONSE_ACCEPT) + "|" + label(GTK_RESPONSE_CANCEL));
      // The places list names the other locations, in German "Andere Orte".
      std::vector<std::string> texts;
      label_texts(w, texts);
      g_dialogs.file_words_german.push_back(std::find(texts.begin(), texts.end(), "Andere Orte") != texts.end());
      g_dialogs.language_during.push_back(language_variable());
      gtk_dialog_response(GTK_DIALOG(w), save ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
      g_dialogs.language_after.push_back(language_variable());
      break;
    }
  }
  g_list_free(tops);
  return G_SOURCE_CONTINUE;
}
// Right clicks on the web view, one after the other: each waits for the
// view's "context-menu" signal, then records the items of the menu that the
// host leaves (a handler of the test, run after the host's, takes them and
// keeps the menu from opening), or "no menu" when the host showed none.
struct MenuClick {
  std::string name;
  int x, y;
};
struct MenuProbe {
  std::vector<MenuClick> clicks;
  size_t next;
  Json menus;
  std::function<void(bool, std::string)> reply;
};
MenuProbe* g_menu_probe = nullptr;

const char* action_name(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION: return "separator";
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "cut";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "paste";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "paste-plain";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "delete";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "select-all";
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return "reload";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return "back";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return "forward";
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return "inspect";
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return "input-methods";
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return "unicode";
    default: return "other";
  }
}

GtkWidget* main_view() {
  GtkWidget* view = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !view; l = l->next) {
    if (!GTK_IS_WINDOW(l->data) || g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "DeziZovav") != 0) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) view = child;
  }
  g_list_free(tops);
  return view;
}

// The label an item shows (GTK's own action carries it).
std::string item_label(WebKitContextMenuItem* item) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GtkAction* action = webkit_context_menu_item_get_action(item);
  const gchar* label = action ? gtk_action_get_label(action) : nullptr;
#pragma GCC diagnostic pop
  return label ? label : "";
}

gboolean record_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  if (!g_menu_probe) return FALSE;
  Json items = Json::array();
  Json labels = Json::object();
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    const char* name = action_name(webkit_context_menu_item_get_stock_action(item));
    items.push_back(name);
    if (!webkit_context_menu_item_is_separator(item)) labels[name] = item_label(item);
  }
  const std::string& click = g_menu_probe->clicks[g_menu_probe->next - 1].name;
  g_menu_probe->menus[click] = items;
  g_menu_probe->menus["labels"][click] = labels;
  return TRUE;
}

void next_menu_click(MenuProbe* probe);

gboolean on_menu_signal(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  // Runs as the signal starts; the handlers, the host's and then the test's,
  // have all run by the time this low-priority step comes.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        if (MenuProbe* probe = g_menu_probe) {
          auto& menus = probe->menus;
          const std::string& name = probe->clicks[probe->next - 1].name;
          if (!menus.contains(name)) menus[name] = "no menu";
          next_menu_click(probe);
        }
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  return TRUE;
}

void next_menu_click(MenuProbe* probe) {
  GtkWidget* view = main_view();
  static bool hooked = false;
  if (!hooked && view) {
    hooked = true;
    g_signal_add_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), 0, on_menu_signal, nullptr,
                               nullptr);
    g_signal_connect_after(view, "context-menu", G_CALLBACK(record_menu), nullptr);
  }
  if (!view || probe->next == probe->clicks.size()) {
    g_menu_probe = nullptr;
    probe->reply(true, probe->menus.dump());
    delete probe;
    return;
  }
  g_menu_probe = probe;
  const MenuClick& click = probe->clicks[probe->next++];
  // A real click through the X server (XTest), as the pointer makes it.
  const std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(gtk_widget_get_toplevel(view))));
  const std::string x = std::to_string(click.x), y = std::to_string(click.y);
  const char* argv[] = {"xdotool", "mousemove", "--window", xid.c_str(), x.c_str(), y.c_str(), "click", "3", nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &error)) {
    std::fprintf(stderr, "FAIL cannot run xdotool: %s\n", error->message);
    g_error_free(error);
  }
}

// Runs `job` once on the GTK main loop, as the host's own handlers run.
void on_main_loop(std::function<void()> job) {
  using Job = std::function<void()>;
  g_idle_add(
      [](gpointer p) -> gboolean {
        std::unique_ptr<Job> j(static_cast<Job*>(p));
        (*j)();
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(job)));
}

void check(bool ok, const std::string& what, const Json& got) {
  if (!ok) {
    ++failures;
    std::fprintf(stderr, "FAIL %s: %s\n", what.c_str(), got.dump().c_str());
  }
}

void verify(const Json& r) {
  if (r.contains("crashed")) return check(false, "page script", r["crashed"]);
  check(r["echo"] == Json({{"text", "</script>\u2028\"); x(\""}}), "command result round trip", r["echo"]);
  check(r["failure"] == Json::array({"rejected", "设备忙"}), "command failure text", r["failure"]);
  check(r["unknown"] == Json::array({"rejected", "Command nope not found"}), "unknown command", r["unknown"]);
  check(r["levels_512"] == 510, "a message of 512 levels is taken", r["levels_512"]);
  for (const char* key : {"levels_513", "levels_100000"}) {
    check(r[key][0] == "rejected" && r[key][1].is_string() &&
              r[key][1].get<std::string>().starts_with(
                  "bridge message is not readable: recursion limit exceeded at line 1 column "),
          std::string("a message deeper than 512 levels is answered with the reader's error: ") + key, r[key]);
  }
  check(r["lone_surrogate"] == Json({{"text", "a\uFFFDb"}}), "a lone surrogate reads as U+FFFD", r["lone_surrogate"]);
  check(r["broken_after_id"] == Json::array({"rejected", "bridge message is not readable: syntax error while parsing "
                                                         "value - invalid literal at line 1 column 56"}),
        "a message broken after its id is answered with the parse error", r["broken_after_id"]);
  check(r["after_unanswerable"] == Json({{"n", 1}}), "calls go on after a message without a readable id",
        r["after_unanswerable"]);
  check(r["object_message"] == Json::array({"rejected", "bridge message is not a text: calls are posted as JSON texts"}),
        "a message that is not a text is answered under its id", r["object_message"]);
  check(r["after_number"] == Json({{"n", 2}}), "calls go on after a message that is not a text and has no id",
        r["after_number"]);
  check(r["order"] == Json::array({1, 2, 3, 4, 5}), "commands in arrival order", r["order"]);
  // The editing items where editing is possible; no navigation, reload,
  // image or inspector item anywhere; no menu at all on the image.
  const Json& menus = r["menus"];
  auto has = [&](const char* where, const char* item) {
    for (const auto& i : menus[where]) if (i == item) return true;
    return false;
  };
  for (const char* where : {"field", "selection", "image"}) {
    if (!menus[where].is_array()) continue;
    for (const auto& item : menus[where]) {
      const std::string name = item.get<std::string>();
      check(name == "cut" || name == "copy" || name == "paste" || name == "paste-plain" || name == "delete" ||
                name == "select-all" || name == "separator",
            std::string("only editing items in the context menu: ") + where, menus);
    }
  }
  check(menus["image"] == "no menu", "no context menu on the image", menus);
  check(has("field", "cut") && has("field", "copy") && has("field", "paste") && has("field", "select-all"),
        "cut, copy, paste and select all in a text field", menus);
  check(has("selection", "copy") && !has("selection", "paste") && !has("selection", "cut"),
        "copy on a selection of the page's text, no paste", menus);
  // The page's labels; an item it gave none keeps the web view's own. An
  // underscore is shown, not taken for a mnemonic.
  check(r["menu_labels"].is_null(), "the page's menu labels are taken", r["menu_labels"]);
  const Json& field = menus["labels"]["field"];
  check(field["cut"] == "Ausschneiden" && field["copy"] == "Kopieren" && field["paste"] == "Einfügen" &&
            field["select-all"] == "Alles__auswählen",
        "the editing items carry the page's labels", menus["labels"]);
  check(!field.contains("delete") || (field["delete"].is_string() && !field["delete"].get<std::string>().empty()),
        "an item without the page's label keeps its own", menus["labels"]);
  check(menus["labels"]["selection"]["copy"] == "Kopieren", "the page's label on a selection too", menus["labels"]);
  check(r["back_end_work"] == Json::array({"write", "import"}), "the page learns the back end's running work",
        r["back_end_work"]);
  check(r["held_close"] == Json::parse(R"([["write"],null,[]])"), "the page reads a held close and dismisses it",
        r["held_close"]);
  check(r["work_answered"] == Json::array({"upgrade"}), "a page that answers says what it runs, each name once",
        r["work_answered"]);
  check(r["work_hung"] == Json::array(), "a page that does not answer in time runs nothing", r["work_hung"]);
  check(g_work_ask_ms >= 900 && g_work_ask_ms < 2400, "the question to a stuck page ends at its bound",
        Json(g_work_ask_ms.load()));
  check(r["set"].is_null() && r["token"] == "tok-é" && r["token_after"].is_null(), "credential set/get/remove", r);
  check(r["token_while_held"].is_null() && r["held"] == true, "credential answered while a command runs", r);
  check(r["other_item"][0] == "rejected", "credential limited to the token", r["other_item"]);
  check(r["bad_dialog"][0] == "rejected", "dialog outside the grant", r["bad_dialog"]);
  check(r["local_storage"] == "de", "page storage on the page's origin", r["local_storage"]);
  check(r["inline_ran"] == false, "inline script refused", r["inline_ran"]);
  bool script_violation = false;
  for (const auto& v : r["violations"]) script_violation |= v.get<std::string>().starts_with("script-src");
  check(script_violation, "policy violation reported", r["violations"]);
  check(r["script_file"] == Json::array({200, "text/javascript; charset=utf-8"}), "script file served", r["script_file"]);
  check(r["missing_file"][0] == 404, "unknown path not found", r["missing_file"]);
  check(r["inside"] == 128, "capture inside the scope loads", r["inside"]);
  check(r["outside"] == 0, "file outside the scope refused", r["outside"]);
  check(r["link_out"] == 0, "link out of the scope refused", r["link_out"]);
  check(r["msg_ok"] == true && r["msg_cancel"] == false, "message dialog OK and Cancel", r);
  check(r["open_cancel"].is_null(), "cancelled open dialog", r["open_cancel"]);
  check(r["save"].is_string() && fs::path(r["save"].get<std::string>()).filename() == "saved.txt", "save dialog path",
        r["save"]);
  check(g_dialogs.message_texts == std::vector<std::string>{"<b>删除？</b>", "second"} && !g_dialogs.markup,
        "message text shown as plain text", Json(g_dialogs.message_texts));
  check(g_dialogs.button_labels.size() == 2 && g_dialogs.button_labels[1] == "Löschen|Abbrechen" &&
            g_dialogs.button_labels[0] != "|" && g_dialogs.button_labels[0] != g_dialogs.button_labels[1],
        "the page's button labels replace the stock ones", Json(g_dialogs.button_labels));
  // The open dialog of a German page: its buttons as the page named them (an
  // underscore of theirs is no mnemonic), GTK's own words in German while it
  // is open; the save dialog after it, without labels or a locale, in the
  // system's language again with GTK's labels.
  const Json files = {{"buttons", g_dialogs.file_buttons},
                      {"german", g_dialogs.file_words_german},
                      {"during", g_dialogs.language_during},
                      {"after", g_dialogs.language_after}};
  check(g_dialogs.file_buttons == std::vector<std::string>{"Ö__ffnen|Abbrechen", "_Save|_Cancel"},
        "file dialog buttons: the page's labels, else GTK's", files);
  check(g_dialogs.file_words_german == std::vector<bool>{true, false}, "file dialog words in the page's language",
        files);
  check(g_dialogs.language_during == std::vector<std::string>{"de_DE:de", ""} &&
            g_dialogs.language_after == std::vector<std::string>{"", ""},
        "the page's language only while its dialog is open", files);
  check(r["location_after"] == "dezizovav://app/index.html", "navigation to another origin refused",
        r["location_after"]);
  check(r["visibility_at_start"] == "visible" && r["visibility_hidden"] == "hidden" &&
            r["visibility_shown"] == "visible" && r["visibility_events"] == Json::array({"hidden", "visible"}),
        "hiding and showing the window hide and show the page", r);
  check(r["events"] == Json::array({Json::array({"ping", {{"from", "worker"}}})}), "event from a worker thread",
        r["events"]);
}

}  // namespace

int main() {
  // GTK's words in English unless a dialog asks for another language (the
  // "C" locale would keep them English whatever it asks).
  setenv("LC_ALL", "C.UTF-8", 1);
  unsetenv("LANGUAGE");
  const char* local = std::getenv("LOCALAPPDATA");
  if (!local || !*local) {
    std::fputs("LOCALAPPDATA must point at a temporary folder\n", stderr);
    return 2;
  }
  auto context = dz::config::generated_context();
  const std::string index = compress(kIndex);
  const std::string script = compress(kScript);
  const dz::embedded_ui::EmbeddedAsset fixture[] = {
      {"/index.html", reinterpret_cast<const unsigned char*>(index.data()), index.size(), std::strlen(kIndex)},
      {"/test.js", reinterpret_cast<const unsigned char*>(script.data()), script.size(), std::strlen(kScript)},
  };
  context.assets = fixture;

  // The application icon as a capture inside the folder, the same outside it, and a link out.
  const fs::path captures = context.scope.root();
  fs::create_directories(captures / "sub");
  const fs::path inside = captures / "sub" / "capture.png";
  const fs::path outside = captures.parent_path() / "outside.png";
  const fs::path link_out = captures / "link-out.png";
  for (const auto& p : {inside, outside}) fs::copy_file(DZ_ICON_PNG, p, fs::copy_options::overwrite_existing);
  fs::remove(link_out);
  fs::create_symlink(outside, link_out);

  Json report;
  Json reloaded_report;
  std::function<void(bool, std::string)> slow_reply;
  int order_seen = 0;
  dz::platform::WebviewAppBuilder builder;
  builder.running_work([] { return std::vector<std::string>{"write", "import"}; });
  bool held = true;
  builder.held_close([&held] { return held ? std::vector<std::string>{"write"} : std::vector<std::string>{}; },
                     [&held] { held = false; });
  builder.dialogs().invoke_handler([&](dz::platform::InvokeCall call) {
    auto ok = [&](const Json& v) { call.reply(true, v.dump()); };
    if (call.cmd == "echo") return ok(call.args);
    if (call.cmd == "fail") return call.reply(false, Json("设备忙").dump());
    if (call.cmd == "order") {
      // Calls run one at a time: each sees the count of those before it.
      const int n = call.args.value("n", 0);
      return ok(++order_seen == n ? n : -n);
    }
    if (call.cmd == "hold") {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!g_released && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return ok(g_released.load());
    }
    if (call.cmd == "paths") {
      return ok({{"inside", inside.string()},
                 {"outside", outside.string()},
                 {"link_out", link_out.string()},
                 {"save", (captures / "saved.txt").string()}});
    }
    if (call.cmd == "window") {
      // As the tray does it: on the main loop.
      on_main_loop([app = call.app, hide = call.args.value("op", "") == "hide"] {
        auto* window = app->get_window("main");
        if (hide) (void)window->hide();
        else (void)window->show();
      });
      return ok(nullptr);
    }
    if (call.cmd == "ask_work") {
      // As the close rule asks it: on the main loop, answered there later.
      on_main_loop([app = call.app, reply = call.reply] {
        const auto asked = std::chrono::steady_clock::now();
        app->get_window("main")->ask_page_work([reply, asked](std::vector<std::string> names) {
          g_work_ask_ms =
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
          reply(true, Json(names).dump());
        });
      });
      return;
    }
    if (call.cmd == "context_menus") {
      std::vector<MenuClick> clicks;
      for (const auto& c : call.args["clicks"]) clicks.push_back({c[0], c[1], c[2]});
      auto* probe = new MenuProbe{std::move(clicks), 0, Json::object(), call.reply};
      g_idle_add(
          [](gpointer p) -> gboolean {
            next_menu_click(static_cast<MenuProbe*>(p));
            return G_SOURCE_REMOVE;
          },
          probe);
      return;
    }
    if (call.cmd == "emit") {
      dz::EventSink* sink = &call.app->events();
      std::thread([sink] { sink->emit("ping", {{"from", "worker"}}); }).join();
      return ok(nullptr);
    }
    if (call.cmd == "report") {
      report = call.args;
      return ok(nullptr);
    }
    if (call.cmd == "slow") {
      slow_reply = call.reply;
      return;
    }
    if (call.cmd == "slow_held") return ok(static_cast<bool>(slow_reply));
    if (call.cmd == "probe") {
      // The page before the reload gets its answer now, just before the
      // reloaded page's call with the same id.
      if (slow_reply) slow_reply(true, Json("stale").dump());
      return ok("fresh");
    }
    if (call.cmd == "reloaded_report") {
      reloaded_report = call.args;
      ok(nullptr);
      return call.app->exit(0);
    }
    call.reply(false, Json("Command " + call.cmd + " not found").dump());
  });
  builder.setup([](dz::platform::WebviewApp& app) {
    g_timeout_add(100, answer_dialogs, nullptr);
    // A bound on the whole run: no report within a minute is a failure.
    std::thread([&app] {
      std::this_thread::sleep_for(std::chrono::seconds(60));
      app.exit(3);
    }).detach();
    return dz::Status{};
  });
  auto ran = builder.run(std::move(context));
  if (!ran) {
    std::fprintf(stderr, "FAIL run: %s\n", ran.error().c_str());
    return 1;
  }
  if (*ran == 3) {
    std::fputs("FAIL: the page sent no report within 60 s\n", stderr);
    return 1;
  }
  verify(report);
  if (reloaded_report.contains("crashed")) check(false, "reloaded page script", reloaded_report["crashed"]);
  check(reloaded_report["probe"] == "fresh", "an answer of the page before a reload settles no call of the new page",
        reloaded_report);
  std::printf("native host test: %s\n", failures ? "FAILED" : "ok");
  std::fflush(stdout);
  std::_Exit(failures ? 1 : 0);
}
