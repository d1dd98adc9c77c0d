/*
 * Serves scripted routes by exact path, each describing an answer and how it misbehaves: late,
 * slow, short, stalled or never finished. Routes are parsed from JSON or set by a test, and
 * handle() copies the one it needs under the lock before doing any slow work. It then goes through
 * the stall, the two endless-header modes, the real headers and the body in that order, and gives
 * up as soon as a write or hold fails.
 */
#include "fakes/download_site.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <thread>

namespace dz::fakes {
namespace {

// The search resumes after the inserted origin, so inserted text is never scanned again.
std::string with_origin(std::string text, const std::string& origin) {
  const std::string mark = "{origin}";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + origin.size())) {
    text.replace(at, mark.size(), origin);
  }
  return text;
}

// An explicit null counts as absent. A value of the wrong type throws, which read_route turns into
// an error.
template <class T>
T member_or(const Json& object, const char* key, T fallback) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  return it->get<T>();
}

}  // namespace

Result<Route> read_route(const Json& value) {
  if (!value.is_object()) return Err("a route must be an object");
  try {
    Route route;
    route.status = member_or<int>(value, "status", 200);
    route.reason = member_or<std::string>(value, "reason", "OK");
    if (auto it = value.find("headers"); it != value.end()) {
      if (it->is_object()) {
        for (const auto& [name, v] : it->items()) route.headers.emplace_back(name, v.get<std::string>());
      } else {
        for (const auto& pair : *it) route.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
      }
    }
    if (auto it = value.find("body"); it != value.end()) {
      route.body = it->is_string() ? it->get<std::string>() : to_compact(*it);
    }
    route.file = member_or<std::string>(value, "file", "");
    route.no_length = member_or<bool>(value, "noLength", false);
    route.short_by = member_or<uint64_t>(value, "shortBy", 0);
    route.bytes_per_second = member_or<uint64_t>(value, "bytesPerSecond", 0);
    route.stall_ms = member_or<int64_t>(value, "stallMs", 0);
    // Kept optional because 0 has a meaning of its own: stall right after the headers.
    if (auto it = value.find("stallAfter"); it != value.end() && !it->is_null()) route.stall_after = it->get<uint64_t>();
    route.repeat = member_or<uint64_t>(value, "repeat", 1);
    route.endless = member_or<bool>(value, "endless", false);
    route.interim_every_ms = member_or<int64_t>(value, "interimEveryMs", 0);
    route.header_every_ms = member_or<int64_t>(value, "headerEveryMs", 0);
    return route;
  } catch (const std::exception& e) {
    return Err(e.what());
  }
}

// Stops at the first bad route and puts its path in front of the error.
Result<std::map<std::string, Route>> read_routes(const Json& value) {
  if (!value.is_object()) return Err("the routes must be an object of paths");
  std::map<std::string, Route> routes;
  for (const auto& [path, route] : value.items()) {
    auto read = read_route(route);
    if (!read) return Err(fmt::format("{}: {}", path, read.error()));
    routes[path] = std::move(*read);
  }
  return routes;
}

void DownloadSite::set(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

void DownloadSite::clear() {
  std::lock_guard lock(mutex_);
  routes_.clear();
  hits_.clear();
}

// Looking up a path that was never requested inserts a zero, so this changes the map and needs the
// lock.
int DownloadSite::hits(const std::string& path) {
  std::lock_guard lock(mutex_);
  return hits_[path];
}

void DownloadSite::handle(const FakeRequest& request, FakeConnection& connection) {
  // A copy, so that set() and clear() can run during a long transfer without affecting it.
  std::optional<Route> found;
  {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so requests answered with 404 are included.
    ++hits_[request.path];
    if (auto it = routes_.find(request.path); it != routes_.end()) found = it->second;
  }
  if (!found) {
    connection.write(simple_response(404, "Not Found", "text/plain", "not found"));
    return;
  }
  const Route& route = *found;
  if (route.stall_ms > 0 && !connection.hold(std::chrono::milliseconds(route.stall_ms))) return;
  // A server that only ever says it is still working on the request.
  if (route.interim_every_ms > 0) {
    while (connection.write("HTTP/1.1 102 Processing\r\n\r\n") &&
           connection.hold(std::chrono::milliseconds(route.interim_every_ms))) {
    }
    return;
  }
  // A server whose answer's headers never end.
  if (route.header_every_ms > 0) {
    if (!connection.write(fmt::format("HTTP/1.1 {} {}\r\n", route.status, route.reason))) return;
    // The blank line that ends the headers is never sent, so the client keeps reading until it
    // gives up.
    for (uint64_t n = 0; connection.hold(std::chrono::milliseconds(route.header_every_ms)); ++n) {
      if (!connection.write(fmt::format("X-Still-Coming: {}\r\n", n))) return;
    }
    return;
  }

  std::string body;
  std::ifstream file;
  uint64_t length = 0;
  if (!route.file.empty()) {
    file.open(route.file, std::ios::binary);
    if (!file) {
      connection.write(simple_response(500, "Internal Server Error", "text/plain", "route file missing"));
      return;
    }
    file.seekg(0, std::ios::end);
    length = static_cast<uint64_t>(file.tellg());
    file.seekg(0);
  } else {
    body = with_origin(route.body, request.origin);
    length = body.size();
  }
  // One copy of the body is `unit` bytes; a repeated or endless route sends
  // copy after copy, which is how a site sends more than its offer declares.
  const uint64_t unit = length;
  // A 10-byte body repeated 3 times gives 30. An empty endless body gives 0, which keeps the loop
  // below from dividing by a zero unit.
  const uint64_t full = route.endless ? (unit == 0 ? 0 : UINT64_MAX) : unit * route.repeat;
  Headers headers;
  for (const auto& [name, value] : route.headers) headers.emplace_back(name, with_origin(value, request.origin));
  if (!route.no_length && !route.endless) headers.emplace_back("Content-Length", std::to_string(full));
  if (!connection.write(response_head(route.status, route.reason, headers))) return;
  // A HEAD request gets the same headers as GET, including the length.
  if (request.method == "HEAD") return;

  // The declared length stays at full: with 30 bytes and short_by 5, 25 are sent. The min keeps a
  // larger short_by from wrapping below zero.
  uint64_t to_send = full - std::min(full, route.short_by);
  if (route.stall_after) to_send = std::min(to_send, *route.stall_after);
  const auto started = std::chrono::steady_clock::now();
  uint64_t sent = 0;
  std::string block(64 * 1024, '\0');
  while (sent < to_send) {
    const uint64_t offset = sent % unit;
    // A write stops at the end of a copy. With a 100000-byte unit the writes are 65536 and 34464
    // bytes, then the next copy starts at offset 0.
    size_t n = static_cast<size_t>(std::min<uint64_t>({block.size(), to_send - sent, unit - offset}));
    // Sends at most a tenth of a second's worth at a time, 100 bytes at 1000 per second; the
    // minimum of 1 keeps rates below 10 moving.
    if (route.bytes_per_second > 0) n = static_cast<size_t>(std::min<uint64_t>(n, std::max<uint64_t>(1, route.bytes_per_second / 10)));
    std::string_view chunk;
    if (file.is_open()) {
      if (offset == 0) {
        // Each copy rereads the file from its start. The state is cleared first because a failed
        // stream does not seek.
        file.clear();
        file.seekg(0);
      }
      file.read(block.data(), static_cast<std::streamsize>(n));
      n = static_cast<size_t>(file.gcount());
      // The file may have shrunk since it was measured; stopping here avoids looping without
      // progress.
      if (n == 0) break;
      chunk = std::string_view(block.data(), n);
    } else {
      chunk = std::string_view(body).substr(offset, n);
    }
    if (!connection.write(chunk)) return;
    sent += n;
    if (route.bytes_per_second > 0) {
      // The due time is counted from the start, not from the last write, so delays do not add up:
      // at 1000 bytes per second, 300 bytes are due at 300 ms.
      const auto due = started + std::chrono::microseconds(sent * 1000000 / route.bytes_per_second);
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
      if (wait.count() > 0 && !connection.hold(wait)) return;
    }
  }
  // Keeps the connection open after the last byte, even when the whole body was shorter than
  // stall_after.
  if (route.stall_after) connection.hold(std::chrono::milliseconds(-1));
}

}  // namespace dz::fakes
