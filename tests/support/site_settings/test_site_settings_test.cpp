/*
 * Runs apply_test_settings on JSON built in place, without a file or the environment, checking
 * that given keys change while absent ones keep the product's values, and that wrong types are
 * refused.
 */
#include "support/site_settings/test_site_settings.hpp"

#include <gtest/gtest.h>

namespace dz::config {
namespace {

TEST(TestSiteSettings, OverridesReplaceOnlyTheirKeys) {
  const SiteSettings product = product_site_settings();
  auto changed = apply_test_settings(product, Json{{"globalDownloadOrigin", "https://127.0.0.1:4443"},
                                                   {"caFile", "/tmp/ca.pem"},
                                                   {"allowLoopbackHttp", true}});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->global_download_origin, "https://127.0.0.1:4443");
  EXPECT_EQ(changed->china_download_origin, product.china_download_origin);
  EXPECT_EQ(changed->global_api_origin, product.global_api_origin);
  EXPECT_EQ(changed->ca_file, "/tmp/ca.pem");
  EXPECT_TRUE(changed->allow_loopback_http);

  // Text is not converted to a boolean; the expected error is the key as prefix followed by the
  // reader's own message.
  auto wrong = apply_test_settings(product, Json{{"allowLoopbackHttp", "yes"}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "allowLoopbackHttp: invalid type: string \"yes\", expected a boolean");
  // An array fails the map check before a key is looked up.
  EXPECT_FALSE(apply_test_settings(product, Json::array()));
}

}  // namespace
}  // namespace dz::config
