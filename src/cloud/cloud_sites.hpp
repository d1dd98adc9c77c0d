#pragma once
// The two sites of the account and minutes service as the settings give them,
// and the rules every cloud request shares: the base a request may go to, the
// bearer header, the HTTP options (no redirects, bounded bodies).
#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/http/http.hpp"

namespace dz::cloud {

struct CloudSites {
  std::string global;  // origin, no trailing '/'
  std::string china;
  std::string ca_file;
  bool allow_loopback_http = false;
};

// The sites in force (site settings).
CloudSites cloud_sites();

// Unicode white space trimmed at both ends, then every trailing '/' removed.
std::string trim_base(std::string_view text);

// A non-empty base must be one of the two sites and an address the client may
// send to (https, or loopback http when allowed): else
// "不允许的服务地址：{}" with the base redacted. The password and the token
// go to no other address. An empty base passes; its request fails unsent.
Status check_service_base(std::string_view base, const CloudSites& sites);

// "Bearer " and the token trimmed of white space.
std::string bearer_value(std::string_view token);

platform::HttpOptions cloud_http_options(const CloudSites& sites, std::chrono::milliseconds timeout);

}  // namespace dz::cloud
