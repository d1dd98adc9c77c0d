#include "platform/desktop/webview_bridge.hpp"

#include <algorithm>

#include "common/json_cursor.hpp"
#include "common/json_read.hpp"
#include "common/json_writer.hpp"
#include "platform/desktop/webview_scope.hpp"

namespace dz::platform {
namespace {

// A value as script text: JSON is a part of the script language, so its
// compact form (UTF-8 as it is) reads in the page as the same value.
std::string js(const Json& value) { return to_compact(value); }

Result<std::string> string_field(const Json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return Err(std::string("bridge message without ") + key);
  return it->get<std::string>();
}

bool answerable_id(const Json& id) { return id.is_number_integer() || id.is_string(); }

// A tolerant walk over the members of a text's top-level object that stops at
// the first fault: what a message that does not parse still tells of the call
// it carries. Nested values are skipped by counting brackets, never by recursion.
class MemberScan {
 public:
  explicit MemberScan(std::string_view text) : text_(text) {}

  // Calls `member(key, value_text)` for each member read before a fault.
  template <class F>
  void each(F&& member) {
    skip_space();
    if (!take('{')) return;
    for (;;) {
      skip_space();
      const size_t key_start = at_;
      if (!skip_string()) return;
      auto key = json_read::parse_lenient(text_.substr(key_start, at_ - key_start));
      skip_space();
      if (!key || !take(':')) return;
      skip_space();
      const size_t value_start = at_;
      if (!skip_value()) return;
      member(key->get_ref<const std::string&>(), text_.substr(value_start, at_ - value_start));
      skip_space();
      if (!take(',')) return;
    }
  }

 private:
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }
  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool skip_string() {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\\') ++at_;
      else if (c == '"') return true;
    }
    return false;
  }
  bool skip_value() {
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      size_t depth = 0;
      while (at_ < text_.size()) {
        const char d = text_[at_];
        if (d == '"') {
          if (!skip_string()) return false;
          continue;
        }
        ++at_;
        if (d == '{' || d == '[') ++depth;
        else if ((d == '}' || d == ']') && --depth == 0) return true;
      }
      return false;
    }
    const size_t start = at_;
    while (at_ < text_.size() && std::string_view(",}] \t\n\r").find(text_[at_]) == std::string_view::npos) ++at_;
    return at_ > start;
  }

  std::string_view text_;
  size_t at_ = 0;
};

// Fills in the id and the load that the top-level members of `text` hold.
BridgeRefusal with_caller(std::string_view text, BridgeRefusal refusal) {
  MemberScan(text).each([&](const std::string& key, std::string_view value) {
    if (key != "id" && key != "load") return;
    auto read = json_read::parse_lenient(value);
    if (!read) return;
    if (key == "id" && answerable_id(*read)) refusal.id = std::move(*read);
    if (key == "load" && read->is_string()) refusal.load = read->get<std::string>();
  });
  return refusal;
}

BridgeRefusal unreadable(std::string_view text, std::string reason) {
  return with_caller(text, BridgeRefusal{"bridge message is not readable: " + std::move(reason), std::nullopt, {}});
}

}  // namespace

std::expected<BridgeMessage, BridgeRefusal> parse_bridge_message(std::string_view text) {
  auto parsed = json_read::parse_lenient(text);
  if (!parsed) return std::unexpected(unreadable(text, std::move(parsed.error())));
  Json& message = *parsed;
  if (!message.is_object()) return std::unexpected(BridgeRefusal{"bridge message is not a JSON object", {}, {}});
  BridgeMessage out;
  auto id = message.find("id");
  if (id == message.end() || !answerable_id(*id)) {
    return std::unexpected(BridgeRefusal{"bridge message without id", {}, {}});
  }
  out.id = *id;
  const auto refuse = [&out](std::string error) {
    return std::unexpected(BridgeRefusal{std::move(error), out.id, out.load});
  };
  if (auto load = message.find("load"); load != message.end()) {
    if (!load->is_string()) return refuse("bridge message with a load that is not a text");
    out.load = load->get<std::string>();
  }
  auto kind = string_field(message, "kind");
  if (!kind) return refuse(kind.error());
  if (*kind == "invoke") {
    out.kind = BridgeKind::Invoke;
    auto cmd = string_field(message, "cmd");
    if (!cmd) return refuse(cmd.error());
    out.cmd = std::move(*cmd);
    auto args = message.find("args");
    out.args = args == message.end() ? Json::object() : std::move(*args);
  } else if (*kind == "dialog") {
    out.kind = BridgeKind::Dialog;
    auto op = string_field(message, "op");
    if (!op) return refuse(op.error());
    out.op = std::move(*op);
    auto options = message.find("options");
    out.options = options == message.end() || !options->is_object() ? Json::object() : std::move(*options);
  } else if (*kind == "credential") {
    out.kind = BridgeKind::Credential;
    auto op = string_field(message, "op");
    if (!op) return refuse(op.error());
    out.op = std::move(*op);
    auto name = string_field(message, "name");
    if (!name) return refuse(name.error());
    out.name = std::move(*name);
    if (auto value = message.find("value"); value != message.end() && value->is_string()) {
      out.value = value->get<std::string>();
    }
  } else if (*kind == "config") {
    out.kind = BridgeKind::Config;
  } else if (*kind == "work") {
    out.kind = BridgeKind::Work;
  } else if (*kind == "held") {
    out.kind = BridgeKind::Held;
    auto op = string_field(message, "op");
    if (!op) return refuse(op.error());
    if (*op != "read" && *op != "dismiss") return refuse("unknown held op " + js(*op));
    out.op = std::move(*op);
  } else if (*kind == "menu") {
    out.kind = BridgeKind::Menu;
    auto labels = message.find("labels");
    if (labels == message.end() || !labels->is_object()) return refuse("bridge message without labels");
    for (std::string_view item : kEditMenuItems) {
      auto label = labels->find(item);
      if (label == labels->end() || !label->is_string()) continue;
      const auto& text = label->get_ref<const std::string&>();
      if (!text.empty() && text.size() <= kMaxMenuLabelBytes) out.labels.emplace(item, text);
    }
  } else {
    return refuse("unknown bridge message kind " + js(*kind));
  }
  return out;
}

BridgeRefusal non_text_message(std::string_view value_json) {
  return with_caller(value_json, BridgeRefusal{std::string(kNotATextError), std::nullopt, {}});
}

std::string reply_script(const Json& id, bool ok, std::string json_text, std::string_view load) {
  // One object as the call's one argument: the page's engine reads a script
  // of that form as data (its JSON-with-callback path), which costs a fifth
  // of compiling a literal of tens of megabytes as code.
  std::string head = "window.__dzBridge.reply({\"id\":" + js(id) + (ok ? ",\"ok\":true" : ",\"ok\":false");
  if (!load.empty()) head += ",\"load\":" + js(Json(std::string(load)));
  head += ",\"value\":";
  // The answer's text goes into the script as the command layer wrote it,
  // once checked to be JSON, so that nothing else can stand in the script.
  if (!is_json_text(json_text)) return reply_script(id, false, std::string(kNotJsonAnswer), load);
  if (!ok && !json_text.starts_with('"')) {
    // A failure is a text: any other value is handed over as its JSON text.
    std::string text;
    append_json_string(text, json_text);
    json_text = std::move(text);
  }
  // Made in the answer's own room: a long answer is not copied into a second
  // buffer (whose fresh pages cost more than the copy itself).
  json_text.insert(0, head);
  json_text += "});";
  return json_text;
}

std::string event_script(std::string_view name, const Json& payload) {
  return "window.__dzBridge.event(" + js(Json(std::string(name))) + "," + js(payload) + ");";
}

std::vector<std::string> read_page_work(std::string_view json_text) {
  std::vector<std::string> names;
  auto parsed = json_read::parse_lenient(json_text);
  if (!parsed || !parsed->is_array()) return names;
  for (const Json& item : *parsed) {
    if (names.size() == kMaxWorkNames) break;
    if (!item.is_string()) continue;
    const auto& name = item.get_ref<const std::string&>();
    const bool plain = !name.empty() && name.size() <= kMaxWorkNameBytes &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                       });
    if (plain && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

bool is_app_origin(std::string_view uri) { return uri.starts_with(kAppOrigin); }

std::string page_key(std::string_view uri, std::string_view start_page) {
  if (!is_app_origin(uri)) return {};
  std::string_view path = uri.substr(kAppOrigin.size() - 1);  // keeps the leading "/"
  path = path.substr(0, path.find_first_of("?#"));
  std::string decoded;
  if (!percent_decode(path, decoded)) return {};
  if (decoded == "/") return "/" + std::string(start_page);
  size_t start = 1;
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string_view segment(decoded.data() + start, end - start);
    if (segment == "." || segment == "..") return {};
    start = end + 1;
  }
  return decoded;
}

std::string asset_path(std::string_view uri) {
  constexpr std::string_view prefix = "dzasset://localhost/";
  if (!uri.starts_with(prefix)) return {};
  std::string_view encoded = uri.substr(prefix.size());
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::string decoded;
  if (!percent_decode(encoded, decoded)) return {};
  return decoded;
}

}  // namespace dz::platform
