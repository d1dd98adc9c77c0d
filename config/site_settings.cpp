/*
 * Keeps one process-wide SiteSettings, filled on first use from the build-time macros. Reads copy
 * it and replacements overwrite it under the same mutex, so no reader sees a half-replaced value.
 */
#include "config/site_settings.hpp"

#include <mutex>

namespace dz::config {
namespace {

std::mutex& settings_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out the shared object itself, so callers must hold settings_mutex().
SiteSettings& current() {
  static SiteSettings settings = product_site_settings();
  return settings;
}

}  // namespace

SiteSettings product_site_settings() {
  SiteSettings settings;
  settings.global_download_origin = DZ_GLOBAL_DOWNLOAD_ORIGIN;
  settings.china_download_origin = DZ_CHINA_DOWNLOAD_ORIGIN;
  settings.global_api_origin = DZ_GLOBAL_API_ORIGIN;
  settings.china_api_origin = DZ_CHINA_API_ORIGIN;
  return settings;
}

SiteSettings site_settings() {
  std::lock_guard lock(settings_mutex());
  return current();
}

void replace_site_settings(SiteSettings settings) {
  std::lock_guard lock(settings_mutex());
  current() = std::move(settings);
}

}  // namespace dz::config
