#pragma once
// The GET of an update manifest, shared by the application and firmware
// checks: https only (redirects too), the site settings' CA file and loopback
// rule, a body cap, and each failure worded with the caller's texts.
#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "config/site_settings.hpp"

namespace dz::downloads {

// The caller's failure texts; "{}" takes the address or the cause.
struct ManifestFetchTexts {
  std::string_view https_required;  // e.g. "更新地址必须使用 https：{}"
  std::string_view decode_failure;  // e.g. "更新清单解析失败：error decoding response body: {}"
  std::string_view server_error;    // e.g. "更新服务器返回错误：{}"
  std::string_view unreachable;     // no answer, or a text that is no address
};

// The manifest's body, or the failure text.
Result<std::string> fetch_manifest_body(const std::string& address, const config::SiteSettings& settings,
                                        std::chrono::milliseconds timeout, const ManifestFetchTexts& texts);

}  // namespace dz::downloads
