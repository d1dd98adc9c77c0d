// dz_fake_cloud_service --cert PEM --key PEM --account FILE [--faults FILE] [--log FILE] [--minutes FILE] [--plain-http]
// Plays the cloud account and minutes service on 127.0.0.1 at a free port and
// prints "DZ_FAKE_SERVER <origin>" as its first line; runs until it is killed.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "fakes/cloud_service.hpp"

namespace {

// Does not report errors itself: a missing file reads as empty text and, like malformed JSON,
// parses to a discarded value, which the account and fault readers reject.
dz::Json read_json_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return dz::Json::parse(text.str(), nullptr, false);
}

}  // namespace

// Exits with 2 for bad options or input files and with 1 when the server cannot start.
int main(int argc, char** argv) {
  std::string cert, key, account_file, faults_file, log_file, minutes_file;
  bool plain = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances i so that the loop does not take the value for an option. A missing value becomes
    // "".
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--cert") cert = value();
    else if (arg == "--key") key = value();
    else if (arg == "--account") account_file = value();
    else if (arg == "--faults") faults_file = value();
    else if (arg == "--log") log_file = value();
    else if (arg == "--minutes") minutes_file = value();
    else if (arg == "--plain-http") plain = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (account_file.empty() || (!plain && (cert.empty() || key.empty()))) {
    std::fprintf(stderr,
                 "usage: dz_fake_cloud_service --cert PEM --key PEM --account FILE [--faults FILE] [--log FILE]\n");
    return 2;
  }
  auto account = dz::fakes::read_cloud_account(read_json_file(account_file));
  if (!account) {
    std::fprintf(stderr, "%s\n", account.error().c_str());
    return 2;
  }
  std::vector<dz::fakes::CloudFault> faults;
  if (!faults_file.empty()) {
    auto read = dz::fakes::read_cloud_faults(read_json_file(faults_file));
    if (!read) {
      std::fprintf(stderr, "%s\n", read.error().c_str());
      return 2;
    }
    faults = std::move(*read);
  }
  // The server's handler holds a reference to this object, so it is declared before the server and
  // outlives it.
  dz::fakes::CloudService service(std::move(*account), std::move(faults), log_file);
  if (!minutes_file.empty()) service.set_minutes(read_json_file(minutes_file));
  std::optional<dz::fakes::TlsFiles> tls;
  if (!plain) tls = dz::fakes::TlsFiles{cert, key};
  auto server = dz::fakes::FakeServer::start(
      tls, [&service](const dz::fakes::FakeRequest& r, dz::fakes::FakeConnection& c) { service.handle(r, c); });
  if (!server) {
    std::fprintf(stderr, "cannot start: %s\n", server.error().c_str());
    return 1;
  }
  // Writing to a connection the client has closed would otherwise end the process; with the signal
  // ignored, the write fails instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("DZ_FAKE_SERVER %s\n", (*server)->origin().c_str());
  // Output to a pipe is buffered and main never returns, so without the flush a waiting parent
  // might never see the origin.
  std::fflush(stdout);
  for (;;) pause();
}
