#pragma once
// The page's files, compiled into the program Brotli-compressed: a constant
// table from key ("/" and the path under the page root) to the stored bytes.
// The table itself is generated at build time from the built page.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace dz::embedded_ui {

struct EmbeddedAsset {
  std::string_view key;         // "/index.html", "/assets/index-....js", ...
  const unsigned char* data;    // Brotli stream
  std::size_t size;             // stored bytes
  std::size_t original_size;    // bytes after decompression
};

// Entries sorted by key.
using EmbeddedAssetTable = std::span<const EmbeddedAsset>;

// The table built from ui/dist (generated source).
EmbeddedAssetTable embedded_asset_table();

// The entry whose key is exactly `key`, or nullptr.
const EmbeddedAsset* find_asset(EmbeddedAssetTable table, std::string_view key);

// The file's bytes; an error text when the stored stream is not valid Brotli.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The media type of an answer, by the key's extension ("text/html; charset=utf-8",
// "text/javascript; charset=utf-8", "text/css; charset=utf-8", "image/jpeg", ...);
// "application/octet-stream" for an unknown one.
std::string_view media_type_for(std::string_view key);

}  // namespace dz::embedded_ui
