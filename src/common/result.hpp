#pragma once
// Errors are values: every operation that can fail returns Result<T>, whose
// error is the exact user-facing text.
#include <expected>
#include <string>
#include <utility>

namespace dz {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

// Err("text") reads better than std::unexpected<std::string>("text") at the
// many return sites.
inline std::unexpected<std::string> Err(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace dz
