#pragma once
// A fake download site for one test program: test certificates made in a
// scratch folder, the server on 127.0.0.1 over TLS, routes set by each test.
#include <filesystem>
#include <memory>
#include <string>

#include "fakes/download_site.hpp"
#include "fakes/test_certs.hpp"
#include "support/scratch/scratch_dir.hpp"

namespace dz::fakes {

struct TestSite {
  std::filesystem::path dir;
  TestCerts certs;
  DownloadSite routes;
  std::unique_ptr<FakeServer> server;

  // nullptr with the reason in `error` when the certificates or server fail.
  static std::unique_ptr<TestSite> start(const std::string& tag, std::string& error) {
    auto site = std::make_unique<TestSite>();
    site->dir = scratch::new_dir(tag);
    auto certs = make_test_certs(site->dir);
    if (!certs) {
      error = certs.error();
      return nullptr;
    }
    site->certs = *certs;
    TestSite* raw = site.get();
    auto server = FakeServer::start(TlsFiles{certs->cert_pem, certs->key_pem},
                                    [raw](const FakeRequest& r, FakeConnection& c) { raw->routes.handle(r, c); });
    if (!server) {
      error = server.error();
      return nullptr;
    }
    site->server = std::move(*server);
    return site;
  }

  ~TestSite() {
    if (server) server->stop();
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }

  std::string origin() const { return server->origin(); }
  std::string url(const std::string& path) const { return server->origin() + path; }
};

inline Route body_route(std::string body, int status = 200, std::string reason = "OK") {
  Route r;
  r.status = status;
  r.reason = std::move(reason);
  r.body = std::move(body);
  return r;
}

// A body sent at a steady pace, in tenths of a second.
inline Route paced_route(std::string body, uint64_t bytes_per_second) {
  Route r = body_route(std::move(body));
  r.bytes_per_second = bytes_per_second;
  return r;
}

}  // namespace dz::fakes
