#pragma once
// The core of the loopback fake servers: HTTP/1.1 on 127.0.0.1 (a free port),
// over TLS with a given certificate or as plain http, one thread per
// connection, one request per connection (every answer closes it). A handler
// writes the whole answer itself, so that it can also send a broken one.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace dz::fakes {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FakeRequest {
  std::string method;
  std::string target;  // as sent, query included
  std::string path;    // the target without its query
  Headers headers;     // in order, names as sent
  std::string body;
  std::string origin;  // the server's own origin, "https://127.0.0.1:port"
};

class FakeConnection {
 public:
  virtual ~FakeConnection() = default;
  // Sends bytes; false once the peer is gone or the server stops.
  virtual bool write(std::string_view bytes) = 0;
  // Waits up to `wait` (for ever with a negative one) while the peer stays and
  // the server runs; false when either ended first.
  virtual bool hold(std::chrono::milliseconds wait) = 0;
};

using FakeHandler = std::function<void(const FakeRequest&, FakeConnection&)>;

struct TlsFiles {
  std::string cert_pem;  // certificate chain file
  std::string key_pem;
};

class FakeServer {
 public:
  // Listens on 127.0.0.1 at a free port; without TLS files it speaks plain http.
  static Result<std::unique_ptr<FakeServer>> start(std::optional<TlsFiles> tls, FakeHandler handler);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  const std::string& origin() const { return origin_; }
  int port() const { return port_; }
  // Stops listening, ends every connection and joins their threads.
  void stop();

  struct Impl;

 private:
  FakeServer() = default;
  std::unique_ptr<Impl> impl_;
  std::string origin_;
  int port_ = 0;
};

// "HTTP/1.1 {status} {reason}\r\n" and the headers, with "Connection: close",
// ended by the blank line.
std::string response_head(int status, std::string_view reason, const Headers& headers);

// A whole answer with a Content-Length.
std::string simple_response(int status, std::string_view reason, std::string_view content_type, std::string_view body);

}  // namespace dz::fakes
