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

std::string to_pretty_sorted(const Json& value) {
  // One open object or array: its members in the order they are written.
  struct Open {
    bool object;
    std::vector<std::pair<const std::string*, const Json*>> members;
    size_t next = 0;
  };
  std::string out;
  std::vector<Open> open;
  const auto indent = [&out](size_t depth) { out.append(2 * depth, ' '); };
  // Writes a scalar or an empty container whole; opens any other container.
  const auto begin = [&](const Json& v) {
    if (!v.is_structured() || v.empty()) {
      out += to_compact(v);
      return;
    }
    Open next{v.is_object(), {}, 0};
    next.members.reserve(v.size());
    if (next.object) {
      for (auto it = v.begin(); it != v.end(); ++it) next.members.emplace_back(&it.key(), &it.value());
      std::sort(next.members.begin(), next.members.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
    } else {
      for (const auto& element : v) next.members.emplace_back(nullptr, &element);
    }
    out += next.object ? "{\n" : "[\n";
    open.push_back(std::move(next));
  };
  begin(value);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.members.size()) {
      out += '\n';
      indent(open.size() - 1);
      out += top.object ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (top.next > 0) out += ",\n";
    indent(open.size());
    const auto [key, member] = top.members[top.next++];
    if (key) out += to_compact(Json(*key)) + ": ";
    begin(*member);  // may open a container, which ends `top`'s use
  }
  return out;
}

}  // namespace dz
