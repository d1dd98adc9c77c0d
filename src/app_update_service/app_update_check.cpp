// The running version and the application update check.
#include <charconv>
#include <fmt/format.h>

#include "app_update_service/app_update_service.hpp"
#include "common/json_read.hpp"
#include "downloads/manifest_fetch.hpp"
#include "platform/http/http.hpp"

namespace dz::app_update {
namespace {

// Takes one leading '+' and then digits only: "+2" gives 2, while "", "++2", "-1" and "x" give 0.
uint32_t version_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || part.front() == '+' || part.front() == '-') return 0;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Both checks are needed: the error code catches overflow ("4294967296" gives 0), the end
  // pointer catches trailing text ("1-beta" gives 0, not 1).
  return ec == std::errc() && end == part.data() + part.size() ? value : 0;
}

// Gives at least one part: "v0.2.0" becomes {0, 2, 0}, "1." becomes {1, 0} and "" becomes {0}.
std::vector<uint32_t> version_parts(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<uint32_t> parts;
  for (;;) {
    const size_t dot = text.find('.');
    parts.push_back(version_part(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

// Keeps two outcomes apart: a member without a value is a success holding nullopt, one of the
// wrong type is an error that refuses the manifest.
Result<std::optional<std::string>> optional_text(const Json& object, std::string_view key) {
  const Json* member = json_read::optional_member(object, key);
  if (!member) return std::optional<std::string>();
  auto value = json_read::read_string(*member);
  if (!value) return Err(std::move(value.error()));
  return std::optional<std::string>(std::move(*value));
}

// Like optional_text, for a byte count: a negative number is an error, not a missing size.
Result<std::optional<uint64_t>> optional_size(const Json& object, std::string_view key) {
  const Json* member = json_read::optional_member(object, key);
  if (!member) return std::optional<uint64_t>();
  auto value = json_read::read_int<uint64_t>(*member);
  if (!value) return Err(std::move(value.error()));
  return std::optional<uint64_t>(*value);
}

// Only `url` is required. A missing digest or size stays empty here, and app_update_info fills it
// from the top-level fields.
Result<PlatformAsset> read_platform_asset(const Json& value) {
  if (!value.is_object()) return Err(json_read::invalid_type(value, "struct PlatformAsset"));
  PlatformAsset asset;
  auto url = json_read::required_member(value, "url");
  if (!url) return Err(std::move(url.error()));
  auto url_text = json_read::read_string(**url);
  if (!url_text) return Err(std::move(url_text.error()));
  asset.url = std::move(*url_text);
  auto sha = optional_text(value, "sha256");
  if (!sha) return Err(std::move(sha.error()));
  asset.sha256 = std::move(*sha);
  auto size = optional_size(value, "size");
  if (!size) return Err(std::move(size.error()));
  asset.size = *size;
  return asset;
}

}  // namespace

AppVersionInfo get_app_version() { return {std::string(kCurrentVersion), std::string(kProductName)}; }

Json to_json(const AppVersionInfo& info) {
  Json out = Json::object();
  out["currentVersion"] = info.currentVersion;
  out["productName"] = info.productName;
  return out;
}

bool compare_app_version(std::string_view running, std::string_view offered) {
  const auto a = version_parts(running);
  const auto b = version_parts(offered);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const uint32_t x = i < a.size() ? a[i] : 0;
    const uint32_t y = i < b.size() ? b[i] : 0;
    // The first difference decides, and parts compare as numbers: 100 is newer than 99. Equal
    // versions fall through to false, so the running version is not offered again.
    if (x != y) return y > x;
  }
  return false;
}

// Stops at the first fault and answers its text. Keys it does not ask for, such as "extra", are
// ignored.
Result<AppUpdateManifest> read_app_update_manifest(std::string_view body) {
  auto json = json_read::parse_strict(body);
  if (!json) return Err(std::move(json.error()));
  if (!json->is_object()) return Err(json_read::invalid_type(*json, "struct AppUpdateManifest"));
  AppUpdateManifest manifest;
  auto version = json_read::required_member(*json, "version");
  if (!version) return Err(std::move(version.error()));
  auto version_text = json_read::read_string(**version);
  if (!version_text) return Err(std::move(version_text.error()));
  manifest.version = std::move(*version_text);
  // The pairs point into `manifest`, so each value read lands directly in its field.
  for (auto [key, field] : {std::pair{"notes", &manifest.notes}, std::pair{"installer_url", &manifest.installer_url},
                            std::pair{"installer_sha256", &manifest.installer_sha256}}) {
    auto value = optional_text(*json, key);
    if (!value) return Err(std::move(value.error()));
    *field = std::move(*value);
  }
  auto size = optional_size(*json, "installer_size");
  if (!size) return Err(std::move(size.error()));
  manifest.installer_size = *size;
  // Looked up directly, so a null `platforms` is refused as not a map, while a null `notes` counts
  // as missing.
  if (auto it = json->find("platforms"); it != json->end()) {
    if (!it->is_object()) return Err(json_read::invalid_type(*it, "a map"));
    // Entries of other platforms are read too; a broken one refuses the whole manifest.
    for (const auto& [name, entry] : it->items()) {
      auto asset = read_platform_asset(entry);
      if (!asset) return Err(std::move(asset.error()));
      manifest.platforms.emplace_back(name, std::move(*asset));
    }
  }
  return manifest;
}

// Falls back field by field: an entry with only a url "u2" beside a top-level digest "s0" and size
// 5 gives "u2", "s0" and 5.
AppUpdateInfo app_update_info(const AppUpdateManifest& manifest, std::string source) {
  const PlatformAsset* entry = nullptr;
  // The outer loop is the order of preference, so "windows-x86_64" wins over "windows" wherever
  // the two stand in the manifest.
  for (const char* wanted : {"windows-x86_64", "windows"}) {
    for (const auto& [name, asset] : manifest.platforms) {
      if (name == wanted) {
        // Points into `manifest`, which outlives its use here.
        entry = &asset;
        break;
      }
    }
    // The inner break leaves only the inner loop; this one keeps "windows" from replacing an exact
    // match.
    if (entry) break;
  }
  AppUpdateInfo info;
  info.currentVersion = std::string(kCurrentVersion);
  info.latestVersion = manifest.version;
  info.updateAvailable = compare_app_version(kCurrentVersion, manifest.version);
  // The default text stands in for missing notes only; an empty string stays empty.
  info.releaseNotes = manifest.notes.value_or(std::string(kDefaultReleaseNotes));
  info.installerUrl = entry ? std::optional<std::string>(entry->url) : manifest.installer_url;
  info.sha256 = entry && entry->sha256 ? entry->sha256 : manifest.installer_sha256;
  info.size = entry && entry->size ? entry->size : manifest.installer_size;
  info.source = std::move(source);
  return info;
}

// Empty optionals become null, so the page finds the same keys in every answer.
Json to_json(const AppUpdateInfo& info) {
  Json out = Json::object();
  out["currentVersion"] = info.currentVersion;
  out["latestVersion"] = info.latestVersion;
  out["updateAvailable"] = info.updateAvailable;
  out["releaseNotes"] = info.releaseNotes;
  out["installerUrl"] = info.installerUrl ? Json(*info.installerUrl) : Json(nullptr);
  out["sha256"] = info.sha256 ? Json(*info.sha256) : Json(nullptr);
  out["size"] = info.size ? Json(*info.size) : Json(nullptr);
  out["source"] = info.source;
  return out;
}

Result<AppUpdateInfo> check_app_update(const std::optional<std::string>& source_url, const config::SiteSettings& settings,
                                       const Timings& timings) {
  // A source of blanks only counts as none. The blanks are not trimmed from an address that is
  // used.
  const bool given = source_url && source_url->find_first_not_of(" \t\r\n\v\f") != std::string::npos;
  const std::string address = given ? *source_url : settings.global_download_origin + std::string(kAppManifestPath);
  // The four texts stand for, in this order: an address that is not https, a body that breaks off,
  // an error status and no answer.
  auto body = downloads::fetch_manifest_body(
      address, settings, timings.check_timeout,
      {"更新地址必须使用 https：{}", "更新清单解析失败：error decoding response body: {}", "更新服务器返回错误：{}",
       "无法连接更新服务器，请检查网络后重试"});
  if (!body) return Err(std::move(body.error()));
  auto manifest = read_app_update_manifest(*body);
  // Begins like the second text above, so a broken body and a refused manifest read alike to the
  // user.
  if (!manifest) return Err(fmt::format("更新清单解析失败：error decoding response body: {}", manifest.error()));
  return app_update_info(*manifest, address);
}

}  // namespace dz::app_update
