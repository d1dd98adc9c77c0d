#pragma once
// The test hosts' replacements for the maker's site settings (the test host
// and dezizovav-sim read them; the product never does): the JSON file named
// by DEZIZOVAV_TEST_SETTINGS. Included as
// "support/site_settings/test_site_settings.hpp".
#include "common/json.hpp"
#include "common/result.hpp"
#include "config/site_settings.hpp"

namespace dz::config {

// The settings `base` with the keys present in `overrides` replaced: caFile,
// globalDownloadOrigin, chinaDownloadOrigin, globalApiOrigin, chinaApiOrigin
// (texts), allowLoopbackHttp (boolean). Absent keys keep their values.
Result<SiteSettings> apply_test_settings(SiteSettings base, const Json& overrides);

// Reads the file named by DEZIZOVAV_TEST_SETTINGS, when set, and puts the
// product's settings with its replacements in force.
Status load_test_settings_from_environment();

}  // namespace dz::config
