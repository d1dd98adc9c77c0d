#include "common/json.hpp"

#include <algorithm>
#include <vector>

namespace dz {

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

Json sorted_keys(const Json& value) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    keys.reserve(value.size());
    for (const auto& [key, _] : value.items()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const auto& key : keys) out[key] = sorted_keys(value.at(key));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(sorted_keys(element));
    return out;
  }
  return value;
}

}  // namespace dz
