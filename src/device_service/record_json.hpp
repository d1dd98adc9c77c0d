#pragma once
#include <vector>

#include "common/json.hpp"

namespace dz::device_service {

// A JSON array of records, each written by its own to_json.
template <class Record>
Json to_json_list(const std::vector<Record>& records) {
  Json out = Json::array();
  for (const auto& record : records) out.push_back(to_json(record));
  return out;
}

}  // namespace dz::device_service
