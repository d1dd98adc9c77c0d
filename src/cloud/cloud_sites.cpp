/*
 * Takes the service sites from the settings and applies the shared request rules to them. A base
 * is meant to be trimmed with trim_base before check_service_base compares it, as the comparison
 * is exact.
 */
#include "cloud/cloud_sites.hpp"

#include <fmt/format.h>

#include "cloud/cloud_timings.hpp"
#include "config/site_settings.hpp"
#include "common/text_trim.hpp"

namespace dz::cloud {

CloudSites cloud_sites() {
  const auto settings = config::site_settings();
  return CloudSites{settings.global_api_origin, settings.china_api_origin, settings.ca_file,
                    settings.allow_loopback_http};
}

std::string trim_base(std::string_view text) {
  std::string base(text::trim(text, text::Blanks::unicode));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Status check_service_base(std::string_view base, const CloudSites& sites) {
  if (base.empty()) return {};
  // Whole strings are compared, so a longer path, another letter case or a trailing "/" missing
  // from the site's origin makes the base unknown.
  const bool known = base == sites.global || base == sites.china;
  // Being a listed site is not enough; the URL rules of the HTTP client must accept the address
  // too.
  if (known && platform::url_allowed(fmt::format("{}/", base), sites.allow_loopback_http)) return {};
  return Err(fmt::format("不允许的服务地址：{}", platform::redact_url(base)));
}

std::string bearer_value(std::string_view token) {
  return "Bearer " + std::string(text::trim(token, text::Blanks::unicode));
}

platform::HttpOptions cloud_http_options(const CloudSites& sites, std::chrono::milliseconds timeout) {
  platform::HttpOptions options;
  options.total_timeout = timeout;
  options.body_cap = kAnswerCap;
  options.redirects = platform::RedirectPolicy::None;
  options.ca_file = sites.ca_file;
  options.allow_loopback_http = sites.allow_loopback_http;
  return options;
}

}  // namespace dz::cloud
