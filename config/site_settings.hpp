#pragma once
// The addresses of the maker's sites and how they are reached. The product
// takes the values fixed at build time (CMake cache variables
// DEZIZOVAV_GLOBAL_DOWNLOAD_ORIGIN, DEZIZOVAV_CHINA_DOWNLOAD_ORIGIN,
// DEZIZOVAV_GLOBAL_API_ORIGIN and DEZIZOVAV_CHINA_API_ORIGIN); only
// the test hosts replace them, from the JSON file named by
// DEZIZOVAV_TEST_SETTINGS (tests/support/site_settings), before their first
// command.
#include <string>

namespace dz::config {

struct SiteSettings {
  std::string global_download_origin;  // scheme and host, no trailing '/'
  std::string china_download_origin;
  std::string global_api_origin;
  std::string china_api_origin;
  std::string ca_file;              // extra trusted CA file; empty in the product
  bool allow_loopback_http = false; // http to 127.0.0.1/localhost; false in the product
};

// The values built into the program.
SiteSettings product_site_settings();

// The settings in force (the product's unless a test replaced them).
SiteSettings site_settings();

// Replaces the settings in force; tests and test hosts only.
void replace_site_settings(SiteSettings settings);

}  // namespace dz::config
