#pragma once
// Records write absent values as null, never leave them out.
#include <optional>

#include "common/json.hpp"

namespace dz::protocol {

template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace dz::protocol
