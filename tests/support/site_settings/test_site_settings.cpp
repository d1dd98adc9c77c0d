/*
 * Lays replacement values from a JSON file over the product's site settings. The environment names
 * the file, the strict parser reads it, and apply_test_settings merges it; only when all of that
 * succeeds does replace_site_settings run, so an error leaves the settings in force as they were.
 */
#include "support/site_settings/test_site_settings.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

#include "common/json_read.hpp"

namespace dz::config {

Result<SiteSettings> apply_test_settings(SiteSettings base, const Json& overrides) {
  if (!overrides.is_object()) return Err(json_read::invalid_type(overrides, "a map"));
  // Pointers into the by-value base let one loop fill every text; if a later key fails, the
  // half-changed copy is dropped. Keys that are not looked up here or below are ignored.
  const std::pair<const char*, std::string*> texts[] = {
      {"caFile", &base.ca_file},
      {"globalDownloadOrigin", &base.global_download_origin},
      {"chinaDownloadOrigin", &base.china_download_origin},
      {"globalApiOrigin", &base.global_api_origin},
      {"chinaApiOrigin", &base.china_api_origin},
  };
  for (const auto& [key, field] : texts) {
    auto it = overrides.find(key);
    if (it == overrides.end()) continue;
    auto value = json_read::read_string(*it);
    if (!value) return Err(fmt::format("{}: {}", key, value.error()));
    *field = std::move(*value);
  }
  if (auto it = overrides.find("allowLoopbackHttp"); it != overrides.end()) {
    auto value = json_read::read_bool(*it);
    if (!value) return Err(fmt::format("allowLoopbackHttp: {}", value.error()));
    base.allow_loopback_http = *value;
  }
  return base;
}

Status load_test_settings_from_environment() {
  const char* path = std::getenv("DEZIZOVAV_TEST_SETTINGS");
  // Unset or empty means success with nothing replaced, while a named file that cannot be opened
  // is an error.
  if (!path || !*path) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(fmt::format("cannot read test settings {}", path));
  std::stringstream text;
  text << in.rdbuf();
  auto json = json_read::parse_strict(text.str());
  if (!json) return Err(fmt::format("test settings {}: {}", path, json.error()));
  auto settings = apply_test_settings(product_site_settings(), *json);
  if (!settings) return Err(fmt::format("test settings {}: {}", path, settings.error()));
  replace_site_settings(std::move(*settings));
  return {};
}

}  // namespace dz::config
