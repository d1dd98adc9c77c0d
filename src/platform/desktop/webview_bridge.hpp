#pragma once
// The page side of the native bridge, without GTK: what the page posts
// (window.webkit.messageHandlers.dz.postMessage(JSON text)) and the scripts
// the host evaluates to answer it and to send events. Messages:
//   {"kind":"invoke","id":N,"cmd":"name","args":{...}}      -> the command's result
//   {"kind":"dialog","id":N,"op":"open"|"save"|"message","options":{...}}
//                                                           -> path or null; true/false
//   {"kind":"config","id":N}: the host's page values (the account service origins)
//   {"kind":"work","id":N}: the kinds of the back end's work that run now
//   {"kind":"held","id":N,"op":"read"|"dismiss"}: the kinds of the work that
//                                                           holds a close; null
//   {"kind":"menu","id":N,"labels":{"cut":"...",...}}: the page's labels of
//                                                           the context menu's editing items -> null
//   {"kind":"credential","id":N,"op":"get"|"set"|"remove",
//    "name":"dezizovav.authToken","value":"..." (set only)} -> the token or null; null
// Each also carries "load": the identity that the page drew when it loaded
// (ids restart with every load). Each is answered once by
// window.__dzBridge.reply({id, ok, load, value}); the page drops an answer of
// another load, and the host drops answers and events meant for a page that
// has been replaced by a reload in the meantime.
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace dz::platform {

enum class BridgeKind { Invoke, Dialog, Credential, Config, Work, Held, Menu };

// The names under which a "menu" message labels the context menu's editing
// items (cut, copy, paste, paste as plain text, delete, select all).
inline constexpr std::string_view kEditMenuItems[] = {"cut", "copy", "paste", "pasteAsPlainText", "delete",
                                                      "selectAll"};

struct BridgeMessage {
  BridgeKind kind = BridgeKind::Invoke;
  Json id;              // the page's call id (number or string), echoed in the answer
  std::string load;     // the page load's identity, echoed in the answer (empty when not given)
  std::string cmd;      // invoke: the command name
  Json args;            // invoke: the arguments object
  std::string op;       // dialog: "open" | "save" | "message"; credential: "get" | "set" | "remove";
                        // held: "read" | "dismiss"
  Json options;         // dialog: the options object
  std::string name;     // credential: the item name
  std::optional<std::string> value;  // credential "set": the secret
  // menu: the label of each item named in kEditMenuItems that the page gave
  // as a text of at most kMaxMenuLabelBytes; other members are dropped.
  std::map<std::string, std::string, std::less<>> labels;
};

inline constexpr size_t kMaxMenuLabelBytes = 128;

// A posted message that cannot be taken: what is wrong with it, and the id
// and load to answer it under, where they can still be read (a message
// broken after its id is answered; one without a readable id cannot be).
struct BridgeRefusal {
  std::string error;
  std::optional<Json> id;
  std::string load;
};

// Reads one posted message. Its nesting is limited as for the strict readers
// (kMaxNesting levels, the message itself counting as one), before anything
// copies or walks it; the escape of a lone UTF-16 surrogate reads as U+FFFD.
std::expected<BridgeMessage, BridgeRefusal> parse_bridge_message(std::string_view text);

// A posted value that is not a text (an object, say: the page never posts one,
// a script in the view could) is refused with kNotATextError. `value_json` is
// the value as JSON (empty when it has none); the id and the load to answer
// under are read from its top-level members, as for a text that does not parse.
inline constexpr std::string_view kNotATextError = "bridge message is not a text: calls are posted as JSON texts";
BridgeRefusal non_text_message(std::string_view value_json);

// window.__dzBridge.reply({"id":..,"ok":..,"load":..,"value":..}): `json_text` is the result's JSON text
// (ok) or the error as a JSON string text (not ok), as the command layer gives
// them; it stands in the script byte for byte as given (UTF-8, nothing
// escaped again), so the page reads exactly the value the command wrote.
// Text that is not JSON becomes a failed answer naming the fault, so no text
// of a device or server can end the script early. `load` is the call's page
// load identity, left out when empty.
inline constexpr std::string_view kNotJsonAnswer = "\"JSON error: the answer is not JSON\"";
std::string reply_script(const Json& id, bool ok, std::string json_text, std::string_view load = {});

// window.__dzBridge.event(name, payload).
std::string event_script(std::string_view name, const Json& payload);

// The script that asks the page which of its own work runs: it evaluates to a
// JSON text (a list of names), or to nothing in a page without the question.
inline constexpr std::string_view kPageWorkScript =
    "(typeof window.__dzBridge?.running_work === 'function') ? String(window.__dzBridge.running_work()) : '[]'";

// The names of the page's answer to kPageWorkScript: a JSON list whose
// members are names of ASCII letters and digits (at most kMaxWorkNameBytes
// each, at most kMaxWorkNames of them), each kept once in its order. Anything
// else in the answer is dropped; an answer that is no such list gives none.
inline constexpr size_t kMaxWorkNames = 16;
inline constexpr size_t kMaxWorkNameBytes = 32;
std::vector<std::string> read_page_work(std::string_view json_text);

// The page's own origin: "dezizovav://app/".
inline constexpr std::string_view kAppOrigin = "dezizovav://app/";
inline constexpr std::string_view kAppScheme = "dezizovav";
inline constexpr std::string_view kAssetScheme = "dzasset";

// True for a URL of the page's own origin (used for navigations and for the
// sender of bridge calls).
bool is_app_origin(std::string_view uri);

// The table key of a page URL: "dezizovav://app/assets/x.js?v=1#a" gives
// "/assets/x.js"; empty when the URL is not of the page's origin or holds a
// "." or ".." segment. The bare origin gives "/index.html".
std::string page_key(std::string_view uri, std::string_view start_page);

// The file path in "dzasset://localhost/<percent-encoded absolute path>";
// empty when the URL has another form.
std::string asset_path(std::string_view uri);

}  // namespace dz::platform
