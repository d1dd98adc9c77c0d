#pragma once
// A fake cloud service on loopback http, put in force as the global site; the
// China site is an address where nothing listens unless a test starts one.
#include <gtest/gtest.h>

#include <memory>

#include "config/site_settings.hpp"
#include "fakes/cloud_service.hpp"
#include "fakes/fake_server.hpp"

namespace dz::cloud::testing {

inline fakes::CloudAccount test_account() {
  fakes::CloudAccount account;
  account.identifier = "ada@example.org";
  account.password = "pä ss\"word";
  account.home_region = "global";
  account.user = {{"id", "u1"}, {"name", "Ada"}, {"identifier", "ada@example.org"}, {"email", "ada@example.org"}};
  return account;
}

// An origin on which nothing answers: a port that was just free.
inline std::string dead_origin() {
  auto server = fakes::FakeServer::start(std::nullopt, [](const fakes::FakeRequest&, fakes::FakeConnection&) {});
  std::string origin = (*server)->origin();
  (*server)->stop();
  return origin;
}

class CloudFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<fakes::CloudService>(test_account());
    auto started = fakes::FakeServer::start(std::nullopt, [this](const fakes::FakeRequest& r, fakes::FakeConnection& c) {
      service->handle(r, c);
    });
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    saved = config::site_settings();
    auto settings = saved;
    settings.global_api_origin = server->origin();
    settings.china_api_origin = china = dead_origin();
    settings.allow_loopback_http = true;
    config::replace_site_settings(settings);
  }
  void TearDown() override {
    server->stop();
    config::replace_site_settings(saved);
  }
  void set_china(std::string origin) {
    auto settings = config::site_settings();
    settings.china_api_origin = china = std::move(origin);
    config::replace_site_settings(settings);
  }

  std::unique_ptr<fakes::CloudService> service;
  std::unique_ptr<fakes::FakeServer> server;
  config::SiteSettings saved;
  std::string china;
};

}  // namespace dz::cloud::testing
