// ShowItems over a private session-bus connection made for the one call, so
// that it shares nothing with the desktop host's connection and never ends
// the process when the bus goes away. GIO is loaded when the first file is
// shown, not linked: programs that link the launcher but never show a file
// (the headless command line among them) load no GLib library.
#include "platform/process/launcher_show_items_linux.hpp"

#include <dlfcn.h>
#include <gio/gio.h>

#include <string>

#include "common/timed_job.hpp"

namespace dz::platform {
namespace {

struct Gio {
  decltype(&g_filename_to_uri) filename_to_uri;
  decltype(&g_free) free;
  decltype(&g_error_free) error_free;
  decltype(&g_dbus_address_get_for_bus_sync) address_for_bus;
  decltype(&g_dbus_connection_new_for_address_sync) connection_new;
  decltype(&g_dbus_connection_call_sync) call;
  decltype(&g_dbus_connection_close_sync) close;
  decltype(&g_object_unref) object_unref;
  decltype(&g_variant_new) variant_new;
  decltype(&g_variant_unref) variant_unref;
};

template <class F>
bool bind(void* library, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(library, name));
  return fn != nullptr;
}

// The library's functions, or nullptr when it cannot be loaded. Loaded once
// and kept for the rest of the process.
const Gio* gio() {
  static const Gio* loaded = []() -> const Gio* {
    void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static Gio fns;
    const bool ok = bind(library, "g_filename_to_uri", fns.filename_to_uri) && bind(library, "g_free", fns.free) &&
                    bind(library, "g_error_free", fns.error_free) &&
                    bind(library, "g_dbus_address_get_for_bus_sync", fns.address_for_bus) &&
                    bind(library, "g_dbus_connection_new_for_address_sync", fns.connection_new) &&
                    bind(library, "g_dbus_connection_call_sync", fns.call) &&
                    bind(library, "g_dbus_connection_close_sync", fns.close) &&
                    bind(library, "g_object_unref", fns.object_unref) &&
                    bind(library, "g_variant_new", fns.variant_new) &&
                    bind(library, "g_variant_unref", fns.variant_unref);
    return ok ? &fns : nullptr;
  }();
  return loaded;
}

bool call_show_items(const Gio& g, const std::string& uri, int timeout_ms) {
  GError* error = nullptr;
  gchar* address = g.address_for_bus(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    if (error) g.error_free(error);
    return false;
  }
  GDBusConnection* bus = g.connection_new(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g.free(address);
  if (!bus) {
    if (error) g.error_free(error);
    return false;
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  // The bus may start a file manager that is installed but not running.
  GVariant* answer = g.call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                            "org.freedesktop.FileManager1", "ShowItems", g.variant_new("(^ass)", uris, ""), nullptr,
                            G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  const bool shown = answer != nullptr;
  if (answer) g.variant_unref(answer);
  if (error) g.error_free(error);
  g.close(bus, nullptr, nullptr);
  g.object_unref(bus);
  return shown;
}

}  // namespace

bool show_items(const std::filesystem::path& file, std::chrono::milliseconds bound) {
  const Gio* g = gio();
  if (!g) return false;
  gchar* uri = g->filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!uri) return false;  // not an absolute path
  std::string text = uri;
  g->free(uri);
  // Connecting has no time-out of its own: the whole exchange is bounded
  // here, and a thread still waiting after that owns everything it uses. Any
  // failure only means the items were not shown: its words are never used.
  auto shown = run_timed_job({}, bound, [g, text = std::move(text), ms = static_cast<int>(bound.count())]() -> Result<bool> {
    return call_show_items(*g, text, ms);
  });
  return shown && *shown;
}

}  // namespace dz::platform
