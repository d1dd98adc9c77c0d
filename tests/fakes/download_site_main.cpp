// dz_fake_download_site --cert PEM --key PEM --routes FILE [--plain-http]
// Serves the routes file on 127.0.0.1 at a free port and prints
// "DZ_FAKE_SERVER <origin>" as its first line; runs until it is killed.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "fakes/download_site.hpp"

int main(int argc, char** argv) {
  std::string cert, key, routes_file;
  bool plain = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--cert") cert = value();
    else if (arg == "--key") key = value();
    else if (arg == "--routes") routes_file = value();
    else if (arg == "--plain-http") plain = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (routes_file.empty() || (!plain && (cert.empty() || key.empty()))) {
    std::fprintf(stderr, "usage: dz_fake_download_site --cert PEM --key PEM --routes FILE [--plain-http]\n");
    return 2;
  }
  std::ifstream in(routes_file);
  std::stringstream text;
  text << in.rdbuf();
  dz::Json json = dz::Json::parse(text.str(), nullptr, false);
  auto routes = dz::fakes::read_routes(json);
  if (!routes) {
    std::fprintf(stderr, "routes: %s\n", routes.error().c_str());
    return 2;
  }
  dz::fakes::DownloadSite site;
  for (auto& [path, route] : *routes) site.set(path, route);
  std::optional<dz::fakes::TlsFiles> tls;
  if (!plain) tls = dz::fakes::TlsFiles{cert, key};
  auto server = dz::fakes::FakeServer::start(
      tls, [&site](const dz::fakes::FakeRequest& r, dz::fakes::FakeConnection& c) { site.handle(r, c); });
  if (!server) {
    std::fprintf(stderr, "cannot start: %s\n", server.error().c_str());
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("DZ_FAKE_SERVER %s\n", (*server)->origin().c_str());
  std::fflush(stdout);
  // Serve until a signal ends the process.
  for (;;) pause();
}
