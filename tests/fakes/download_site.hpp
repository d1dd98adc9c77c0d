#pragma once
// The fake download site: a table from path (query ignored) to a scripted
// answer. Other paths answer 404. "{origin}" in a body or header value
// becomes the server's origin.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "fakes/fake_server.hpp"

namespace dz::fakes {

struct Route {
  int status = 200;
  std::string reason = "OK";
  Headers headers;
  std::string body;                    // used when `file` is empty
  std::string file;                    // a file whose bytes are the body
  bool no_length = false;              // no Content-Length; the close ends the body
  uint64_t short_by = 0;               // announce the full length, send this many bytes fewer, close
  uint64_t bytes_per_second = 0;       // 0: as fast as it goes
  int64_t stall_ms = 0;                // wait before answering
  std::optional<uint64_t> stall_after; // send this many body bytes, then hang
  uint64_t repeat = 1;                 // the body (or file) this many times over, announced as one length
  bool endless = false;                // the body again and again until the peer leaves; no Content-Length
  int64_t interim_every_ms = 0;        // "102 Processing" at this pace until the peer leaves, never the answer
  int64_t header_every_ms = 0;         // after the status line, one header line at this pace, never their end
};

// Reads one route: {status, reason, headers ({name: value} or [[name, value]]),
// body | file, noLength, shortBy, bytesPerSecond, stallMs, stallAfter, repeat,
// endless, interimEveryMs, headerEveryMs}.
Result<Route> read_route(const Json& value);
// Reads {path: route, ...}.
Result<std::map<std::string, Route>> read_routes(const Json& value);

class DownloadSite {
 public:
  void set(const std::string& path, Route route);
  void clear();
  // Serves one request from the table.
  void handle(const FakeRequest& request, FakeConnection& connection);
  // Requests served per path, for tests that check what was fetched.
  int hits(const std::string& path);

 private:
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
};

}  // namespace dz::fakes
