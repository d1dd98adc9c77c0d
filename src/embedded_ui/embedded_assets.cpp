/*
 * Turns a key into page content: a binary search in the constant table yields an entry, whose
 * Brotli stream is then unpacked into a new string, while the media type is derived from the key
 * alone. Nothing is cached, so each call decompresses again. An absent key gives a null pointer, a
 * bad stream an error result.
 */
#include "embedded_ui/embedded_assets.hpp"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <memory>
#include <utility>

namespace dz::embedded_ui {

const EmbeddedAsset* find_asset(EmbeddedAssetTable table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  // lower_bound stops at the first key not less than the wanted one, which may be a different key:
  // "/index.htm" can land on "/index.html".
  if (it == table.end() || it->key != key) return nullptr;
  return &*it;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return Err("brotli: out of memory");
  std::string out;
  // The recorded size only saves reallocations here; the output's real length is not compared with
  // it.
  out.reserve(asset.original_size);
  size_t available_in = asset.size;
  const uint8_t* next_in = asset.data;
  std::array<uint8_t, 64 * 1024> chunk;
  for (;;) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    const auto rc = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                  &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return Err("brotli: trailing bytes after the stream");
      return out;
    }
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole stream was handed over at the start, so a call for more input means it was cut
    // short.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return Err("brotli: truncated stream");
    return Err(std::string("brotli: ") +
               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

std::string_view media_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  // A dot before the last slash belongs to a folder name: in "/assets.d/noext" the dot is at 7 and
  // the slash at 9.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(key.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [suffix, type] : kTypes) {
    if (suffix == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace dz::embedded_ui
