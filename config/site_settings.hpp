#pragma once
// The addresses of the maker's sites and how they are reached. The product
// takes the values fixed at build time (CMake cache variables
// DEZIZOVAV_GLOBAL_DOWNLOAD_ORIGIN and DEZIZOVAV_CHINA_DOWNLOAD_ORIGIN); only
// the test host replaces them, from the JSON file named by
// DEZIZOVAV_TEST_SETTINGS, before its first command.
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"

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

// Replaces the settings in force; test hosts only.
void replace_site_settings(SiteSettings settings);

// The product's settings with the keys present in `overrides` replaced: caFile,
// globalDownloadOrigin, chinaDownloadOrigin, globalApiOrigin, chinaApiOrigin
// (texts), allowLoopbackHttp (boolean). Absent keys keep their values.
Result<SiteSettings> apply_test_settings(SiteSettings base, const Json& overrides);

// Reads the file named by DEZIZOVAV_TEST_SETTINGS, when set, and puts it in
// force. Called by test hosts only; the product never reads such a file.
Status load_test_settings_from_environment();

}  // namespace dz::config
