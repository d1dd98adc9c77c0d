#include "platform/desktop/webview_bridge.hpp"

#include "platform/desktop/webview_scope.hpp"

namespace dz::platform {
namespace {

std::string js(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

Result<std::string> string_field(const Json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return Err(std::string("bridge message without ") + key);
  return it->get<std::string>();
}

}  // namespace

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) return Err("bridge message is not a JSON object");
  BridgeMessage out;
  auto id = message.find("id");
  if (id == message.end() || !(id->is_number_integer() || id->is_string())) {
    return Err("bridge message without id");
  }
  out.id = *id;
  if (auto load = message.find("load"); load != message.end()) {
    if (!load->is_string()) return Err("bridge message with a load that is not a text");
    out.load = load->get<std::string>();
  }
  auto kind = string_field(message, "kind");
  if (!kind) return Err(kind.error());
  if (*kind == "invoke") {
    out.kind = BridgeKind::Invoke;
    auto cmd = string_field(message, "cmd");
    if (!cmd) return Err(cmd.error());
    out.cmd = std::move(*cmd);
    auto args = message.find("args");
    out.args = args == message.end() ? Json::object() : *args;
  } else if (*kind == "dialog") {
    out.kind = BridgeKind::Dialog;
    auto op = string_field(message, "op");
    if (!op) return Err(op.error());
    out.op = std::move(*op);
    auto options = message.find("options");
    out.options = options == message.end() || !options->is_object() ? Json::object() : *options;
  } else if (*kind == "credential") {
    out.kind = BridgeKind::Credential;
    auto op = string_field(message, "op");
    if (!op) return Err(op.error());
    out.op = std::move(*op);
    auto name = string_field(message, "name");
    if (!name) return Err(name.error());
    out.name = std::move(*name);
    if (auto value = message.find("value"); value != message.end() && value->is_string()) {
      out.value = value->get<std::string>();
    }
  } else if (*kind == "config") {
    out.kind = BridgeKind::Config;
  } else {
    return Err("unknown bridge message kind " + js(*kind));
  }
  return out;
}

std::string reply_script(const Json& id, bool ok, std::string_view json_text, std::string_view load) {
  Json value = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    ok = false;
    value = "JSON error: the answer is not JSON";
  }
  if (!ok && !value.is_string()) value = to_compact(value);
  std::string script = "window.__dzBridge.reply(" + js(id) + "," + (ok ? "true" : "false") + "," + js(value);
  if (!load.empty()) script += "," + js(Json(std::string(load)));
  return script + ");";
}

std::string event_script(std::string_view name, const Json& payload) {
  return "window.__dzBridge.event(" + js(Json(std::string(name))) + "," + js(payload) + ");";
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
