/*
 * Stores, finds and deletes secrets through libsecret's blocking calls, matching items by one
 * shared schema and a name attribute. A failing call hands back a GError, which becomes the Err
 * text.
 */
#include <libsecret/secret.h>

#include "platform/credentials/credential_store.hpp"

namespace dz::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.varnel.rq52tools.Credential",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Frees error, so the caller must not touch it afterwards. "读取" gives "无法读取凭据：" plus the message;
// a null error, as when a store fails without one, gives "unknown error".
std::string take_error(GError* error, const char* what) {
  std::string text = std::string("无法") + what + "凭据：" + (error && error->message ? error->message : "unknown error");
  if (error) g_error_free(error);
  return text;
}

}  // namespace

Result<std::optional<std::string>> credential_read(std::string_view name) {
  const std::string key(name);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
  if (error) return Err(take_error(error, "读取"));
  // No secret and no error means nothing is stored under this name.
  if (!secret) return std::optional<std::string>();
  std::optional<std::string> out(secret);
  secret_password_free(secret);
  return out;
}

Status credential_write(std::string_view name, std::string_view secret) {
  const std::string key(name);
  const std::string value(secret);
  // The label is only for display; lookups go by the name attribute.
  const std::string label = "DeziZovav " + key;
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 value.c_str(), nullptr, &error, "name", key.c_str(), nullptr);
  if (error || !ok) return Err(take_error(error, "保存"));
  return {};
}

Status credential_remove(std::string_view name) {
  const std::string key(name);
  GError* error = nullptr;
  // The returned flag is also false when nothing matched, so only error decides and a missing item
  // counts as removed.
  secret_password_clear_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
  if (error) return Err(take_error(error, "删除"));
  return {};
}

}  // namespace dz::platform
