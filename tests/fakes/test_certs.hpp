#pragma once
// The test certificates of the fake servers, made with the openssl command.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace dz::fakes {

// Runs a program with an argument vector and waits; its output goes to
// /dev/null. The exit code, or an error when it cannot start.
Result<int> run_quietly(const std::vector<std::string>& argv);

struct TestCerts {
  std::string ca_pem;      // the test CA's certificate (what clients trust)
  std::string cert_pem;    // the server's certificate for IP 127.0.0.1 and localhost
  std::string key_pem;     // its key
};

// Makes a CA and a server certificate signed by it in `dir`.
Result<TestCerts> make_test_certs(const std::filesystem::path& dir);

}  // namespace dz::fakes
