#pragma once
// The record of a downloaded file that both online updates answer with.
#include <cstdint>
#include <string>

#include "common/json.hpp"

namespace dz::downloads {

struct DownloadedFile {
  std::string path;
  std::string sha256;
  uint64_t sizeBytes = 0;
};

Json to_json(const DownloadedFile& file);

}  // namespace dz::downloads
