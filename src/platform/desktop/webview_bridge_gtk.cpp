// The page's calls through the web view's script message handler "dz":
// commands go to the host's command thread, credential calls to a thread of
// their own, dialogs to webview_dialogs_gtk.cpp; every answer is evaluated in
// the page on the main loop.
#include "platform/credentials/credential_store.hpp"
#include "platform/desktop/webview_host_gtk.hpp"

namespace dz::platform {
namespace {

constexpr std::string_view kTokenName = "dezizovav.authToken";

}  // namespace

Status Host::connect_bridge(WebKitUserContentManager* content) {
  g_signal_connect(content, "script-message-received::dz", G_CALLBACK(&Host::on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(content, "dz")) {
    return Err("cannot register the page bridge");
  }
  return {};
}

std::function<void(bool, std::string)> Host::reply_for(const BridgeMessage& message) {
  std::weak_ptr<Host> weak = weak_from_this();
  // The answer goes only to the page load that made the call.
  const std::uint64_t generation = load_generation();
  return [weak, generation, id = message.id, load = message.load](bool ok, std::string json_text) {
    std::string script = reply_script(id, ok, std::move(json_text), load);
    post_main([weak, generation, script = std::move(script)] {
      if (auto host = weak.lock()) host->evaluate_for_load(generation, script);
    });
  };
}

void Host::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* host = static_cast<Host*>(self);
  // Calls are taken only while the view shows the page's own origin; the
  // policy keeps frames of other origins out of it and navigations away are refused.
  const char* current = host->view_ ? webkit_web_view_get_uri(host->view_) : nullptr;
  if (!current || !is_app_origin(current)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    // Not a text: answered under the id that the value itself holds, if any.
    gchar* json = jsc_value_to_json(value, 0);
    if (!json) jsc_context_clear_exception(jsc_value_get_context(value));  // a value that has no JSON form
    host->refuse(non_text_message(json ? json : ""));
    g_free(json);
    return;
  }
  gchar* text = jsc_value_to_string(value);
  auto message = parse_bridge_message(text ? text : "");
  g_free(text);
  if (!message) return host->refuse(message.error());
  host->handle_message(*message);
}

// Answered where the call can still be told, so that the page's call
// settles; a message without a readable id has nobody to answer, and is logged.
void Host::refuse(const BridgeRefusal& refused) {
  if (!refused.id) {
    g_warning("bridge: %s; no readable id, left unanswered", refused.error.c_str());
    return;
  }
  g_warning("bridge: %s", refused.error.c_str());
  BridgeMessage call;
  call.id = *refused.id;
  call.load = refused.load;
  reply_for(call)(false, json_string(refused.error));
}

void Host::handle_message(const BridgeMessage& message) {
  auto reply = reply_for(message);
  switch (message.kind) {
    case BridgeKind::Invoke: {
      InvokeCall call{message.cmd, message.args, std::move(reply), this};
      commands_.post([handler = spec_.invoke, call = std::move(call)]() mutable {
        if (handler) {
          handler(std::move(call));
        } else {
          call.reply(false, json_string("Command " + call.cmd + " not found"));
        }
      });
      return;
    }
    case BridgeKind::Dialog:
      if (!spec_.dialogs || !context_.grant.allows("dialog", message.op)) {
        reply(false, json_string("dialog." + message.op + " not allowed"));
        return;
      }
      run_dialog(message, std::move(reply));
      return;
    case BridgeKind::Config:
      reply(true, to_compact(spec_.page_config));
      return;
    case BridgeKind::Work:
      reply(true, to_compact(spec_.running_work ? Json(spec_.running_work()) : Json::array()));
      return;
    case BridgeKind::Held:
      if (message.op == "dismiss") {
        if (spec_.dismiss_held_close) spec_.dismiss_held_close();
        reply(true, "null");
        return;
      }
      reply(true, to_compact(spec_.held_close ? Json(spec_.held_close()) : Json::array()));
      return;
    case BridgeKind::Menu:
      menu_labels_ = message.labels;
      reply(true, "null");
      return;
    case BridgeKind::Credential: {
      if (message.name != kTokenName || !context_.grant.allows("credential", message.op)) {
        reply(false, json_string("credential." + message.op + " not allowed for " + message.name));
        return;
      }
      // The secret service may be slow or ask the user to unlock: off the event
      // loop and off the command thread.
      credentials_.post([op = message.op, name = message.name, value = message.value, reply = std::move(reply)] {
        if (op == "get") {
          auto read = credential_read(name);
          if (!read) return reply(false, json_string(read.error()));
          return reply(true, *read ? json_string(**read) : "null");
        }
        Status done = op == "set" ? (value ? credential_write(name, *value) : Err("credential.set without value"))
                                  : credential_remove(name);
        if (!done) return reply(false, json_string(done.error()));
        reply(true, "null");
      });
      return;
    }
  }
}

}  // namespace dz::platform
