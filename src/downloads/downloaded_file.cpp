/*
 * Copies a download record into a JSON object; a size never set appears as 0.
 */
#include "downloads/downloaded_file.hpp"

namespace dz::downloads {

Json to_json(const DownloadedFile& file) {
  Json out = Json::object();
  out["path"] = file.path;
  out["sha256"] = file.sha256;
  out["sizeBytes"] = file.sizeBytes;
  return out;
}

}  // namespace dz::downloads
