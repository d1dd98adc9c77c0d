/*
 * Listens on loopback with one accepting thread and gives each connection its own worker thread.
 * The worker does the TLS handshake if there is one, reads a single request, hands it to the
 * handler together with a connection to write on, and then shuts the socket down. The threads
 * share the stop flag and a worker list guarded by a mutex. Stopping has a fixed order: set the
 * flag, join the acceptor so that no worker can be added, shut down the open sockets, then join
 * the workers.
 */
#include "fakes/fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <charconv>
#include <fmt/format.h>
#include <list>

#include "common/clock.hpp"
#include "common/os_error.hpp"

namespace dz::fakes {
namespace {

// Checked before each read, so a head may pass this by up to one 16 KiB read buffer before it is
// refused.
constexpr size_t kMaxHead = 64 * 1024;
// Large enough for the upload benchmark's whole-file reference request.
constexpr size_t kMaxBody = 512u << 20;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

// The acceptor and the workers hold plain references to this object, so they must be joined before
// it is destroyed; ~FakeServer does that through stop().
struct FakeServer::Impl {
  SSL_CTX* tls = nullptr;
  int listener = -1;
  std::string origin;
  FakeHandler handler;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  struct Worker {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  // A list, because each worker thread keeps a reference to its own element, which must not move
  // when others are added or erased.
  std::list<Worker> workers;

  ~Impl() {
    if (tls) SSL_CTX_free(tls);
  }

  void accept_loop() {
    while (!stopping) {
      // The 100 ms timeout lets the loop see `stopping` even when no client ever connects.
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex);
      // Reap the threads of finished connections so a long run does not pile them up.
      for (auto it = workers.begin(); it != workers.end();) {
        // `done` is set under the mutex as the worker's last step, so this join cannot wait for a
        // thread that still needs the lock held here.
        if (it->done) {
          it->thread.join();
          it = workers.erase(it);
        } else {
          ++it;
        }
      }
      // The lock is still held, so even a connection that ends at once cannot be marked done
      // before its `thread` member is assigned.
      auto& worker = workers.emplace_back();
      worker.fd = fd;
      worker.thread = std::thread([this, &worker] {
        serve(worker.fd);
        // Closing and marking done happen under one lock; otherwise stop() could shut down a
        // descriptor number already reused for something else.
        std::lock_guard done_lock(mutex);
        ::close(worker.fd);
        worker.done = true;
      });
    }
  }

  // Lives on the worker's stack for one request and owns neither the socket nor the TLS state;
  // serve() and the worker's lambda release them.
  class Connection final : public FakeConnection {
   public:
    Connection(Impl& server, int fd, SSL* ssl) : server_(server), fd_(fd), ssl_(ssl) {}

    bool write(std::string_view bytes) override {
      while (!bytes.empty()) {
        if (server_.stopping) return false;
        if (ssl_) {
          // SSL_write takes an int length; pieces of at most 1 MiB fit it and let the loop look at
          // `stopping` in between.
          const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)));
          if (n <= 0) return false;
          bytes.remove_prefix(static_cast<size_t>(n));
        } else {
          const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return false;
          bytes.remove_prefix(static_cast<size_t>(n));
        }
      }
      return true;
    }

    bool hold(std::chrono::milliseconds wait) override {
      // A negative wait becomes the latest time point, so only the peer or a stop ends it. Time is
      // checked between 20 ms polls, so a wait of 50 ms takes three polls, about 60 ms.
      const auto end = wait.count() < 0 ? SteadyClock::time_point::max() : SteadyClock::now() + wait;
      while (SteadyClock::now() < end) {
        if (server_.stopping) return false;
        pollfd p{fd_, POLLIN, 0};
        // The client sends nothing more while it waits for an answer: any
        // readable state (close, TLS alert, reset) means it has given up.
        if (::poll(&p, 1, 20) > 0) return false;
      }
      return true;
    }

    // Reads one byte block; 0 at the end, negative on failure.
    ssize_t read(char* buffer, size_t size) {
      if (ssl_) {
        const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
        return n > 0 ? n : (n == 0 ? 0 : -1);
      }
      for (;;) {
        const ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
      }
    }

   private:
    Impl& server_;
    int fd_;
    SSL* ssl_;
  };

  // A failed handshake returns without calling the handler. The descriptor stays open on both
  // paths, since the worker's lambda closes it.
  void serve(int fd) {
    SSL* ssl = nullptr;
    if (tls) {
      ssl = SSL_new(tls);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
      }
    }
    Connection connection(*this, fd, ssl);
    if (auto request = read_request(connection)) {
      request->origin = origin;
      handler(*request, connection);
    }
    if (ssl) {
      // Sends the TLS close notice, which lets a client tell the end of a body without a length
      // from a cut connection.
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::shutdown(fd, SHUT_RDWR);
  }

  // Gives nothing on a malformed, oversized or cut-off request; serve() then closes the connection
  // without an answer.
  std::optional<FakeRequest> read_request(Connection& connection) {
    std::string data;
    char buffer[16384];
    size_t head_end = std::string::npos;
    // Searches all the data again after each read, so a blank line split across two reads is still
    // found.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (data.size() > kMaxHead) return std::nullopt;
      const ssize_t n = connection.read(buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      data.append(buffer, static_cast<size_t>(n));
    }
    FakeRequest request;
    // A view into `data`, which must not grow from here on; later body bytes are therefore
    // appended to `request.body`.
    std::string_view head(data.data(), head_end);
    const size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, giving the target "/a?x=1" and the
    // path "/a".
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    request.path = request.target.substr(0, request.target.find('?'));
    size_t content_length = 0;
    size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      size_t end = head.find("\r\n", at);
      if (end == std::string_view::npos) end = head.size();
      std::string_view header = head.substr(at, end - at);
      if (const size_t colon = header.find(':'); colon != std::string_view::npos) {
        std::string name(header.substr(0, colon));
        std::string_view value = header.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // A value that does not parse leaves the length as it was, 0 at first; a later valid
        // Content-Length replaces an earlier one.
        if (lower(name) == "content-length") std::from_chars(value.data(), value.data() + value.size(), content_length);
        request.headers.emplace_back(std::move(name), std::string(value));
      }
      at = end + 2;
    }
    if (content_length > kMaxBody) return std::nullopt;
    // The last head read may already have brought part of the body.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < content_length) {
      const ssize_t n = connection.read(buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      request.body.append(buffer, static_cast<size_t>(n));
    }
    // Drops bytes beyond the announced length: with Content-Length 5 and 8 bytes received, 5 stay.
    // Without the header the body ends up empty.
    request.body.resize(content_length);
    return request;
  }
};

// On an error return the half-built server is destroyed, and its stop() and ~Impl release whatever
// was opened so far.
Result<std::unique_ptr<FakeServer>> FakeServer::start(std::optional<TlsFiles> tls, FakeHandler handler) {
  // A client that goes away mid-answer must not end the process hosting the
  // server (TLS writes use plain write(), which raises SIGPIPE).
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<FakeServer> server(new FakeServer());
  server->impl_ = std::make_unique<Impl>();
  Impl& impl = *server->impl_;
  impl.handler = std::move(handler);
  if (tls) {
    impl.tls = SSL_CTX_new(TLS_server_method());
    if (!impl.tls || SSL_CTX_use_certificate_chain_file(impl.tls, tls->cert_pem.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl.tls, tls->key_pem.c_str(), SSL_FILETYPE_PEM) != 1) {
      return Err(fmt::format("cannot load the certificate {} or key {}", tls->cert_pem, tls->key_pem));
    }
  }
  impl.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl.listener < 0) return Err(os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname() then reads back.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(impl.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl.listener, 64) != 0 ||
      ::getsockname(impl.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    ::close(impl.listener);
    impl.listener = -1;
    return Err(os_error_text(error));
  }
  server->port_ = ntohs(address.sin_port);
  server->origin_ = fmt::format("{}://127.0.0.1:{}", tls ? "https" : "http", server->port_);
  // Set before the acceptor starts, since workers read it without a lock.
  impl.origin = server->origin_;
  impl.acceptor = std::thread([&impl] { impl.accept_loop(); });
  return server;
}

void FakeServer::stop() {
  // The exchange makes a second call, such as the destructor's after an explicit stop(), return at
  // once.
  if (!impl_ || impl_->stopping.exchange(true)) return;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& worker : impl_->workers) {
      // Wakes a worker blocked in a read or write on its socket.
      if (!worker.done) ::shutdown(worker.fd, SHUT_RDWR);
    }
  }
  // Joined without the mutex, which each worker needs for its last step; with the acceptor gone,
  // the list no longer changes.
  for (auto& worker : impl_->workers) worker.thread.join();
  impl_->workers.clear();
  if (impl_->listener >= 0) ::close(impl_->listener);
  impl_->listener = -1;
}

FakeServer::~FakeServer() { stop(); }

// Adds no Content-Length, so a handler can leave it out or announce a wrong one.
std::string response_head(int status, std::string_view reason, const Headers& headers) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
  for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
  head += "Connection: close\r\n\r\n";
  return head;
}

std::string simple_response(int status, std::string_view reason, std::string_view content_type, std::string_view body) {
  return response_head(status, reason, {{"Content-Type", std::string(content_type)},
                                        {"Content-Length", std::to_string(body.size())}}) +
         std::string(body);
}

}  // namespace dz::fakes
