/*
 * Pins the built-in download origins, and checks that the product names no extra CA file and
 * leaves plain loopback http off.
 */
#include "config/site_settings.hpp"

#include <gtest/gtest.h>

namespace dz::config {
namespace {

TEST(SiteSettings, ProductValues) {
  const SiteSettings product = product_site_settings();
  EXPECT_EQ(product.global_download_origin, "https://download-global.invalid");
  EXPECT_EQ(product.china_download_origin, "https://download-china.invalid");
  EXPECT_TRUE(product.ca_file.empty());
  EXPECT_FALSE(product.allow_loopback_http);
}

}  // namespace
}  // namespace dz::config
