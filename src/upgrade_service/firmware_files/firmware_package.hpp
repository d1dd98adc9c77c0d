#pragma once
// The ".rq52fw" firmware package: a ZIP archive with "manifest.json" and the
// payload entry the manifest names, checked against the manifest's SHA-256.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "upgrade_service/firmware_files/firmware_inspection.hpp"
#include "upgrade_service/firmware_files/zip/zip_archive.hpp"

namespace dz::upgrade {

struct FirmwarePackageManifest {
  std::string target;
  std::string payload;
  std::string sha256;
  std::optional<std::string> version_code;
  std::optional<std::string> version;
};

// The strict reader: one JSON object with the three required strings and the
// two optional ones (string or null); other keys are ignored.
Result<FirmwarePackageManifest> parse_firmware_manifest(std::string_view text);

// Bounds for reading a package's entries: no entry is inflated past
// `limits.max_entry_size`, whatever its header says.
struct PackageLimits {
  zip::ZipLimits zip;
};

Result<InspectedFirmware> inspect_firmware_package(std::string_view path, const PackageLimits& limits = {});

}  // namespace dz::upgrade
