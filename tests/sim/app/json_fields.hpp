#pragma once
// Optional fields of a scenario file: absent and null both mean "not given".
#include <optional>
#include <string>

#include "common/json.hpp"

namespace dz::sim {

inline std::optional<std::string> opt_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

template <class T>
std::optional<T> opt_number(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

}  // namespace dz::sim
