/*
 * Builds a throwaway certificate chain by running the openssl command three times: a self-signed
 * CA, a server key with its signing request, and the server certificate signed by that CA. Each
 * step reads files written by the ones before, so the first failure ends the run.
 */
#include "fakes/test_certs.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

#include "common/os_error.hpp"

extern char** environ;

namespace dz::fakes {
namespace fs = std::filesystem;

// `argv` needs at least the program name, which is looked up in PATH. The pointers passed on
// borrow its strings, so it must outlive the call.
Result<int> run_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself instead of setting errno.
  if (rc != 0) return Err(os_error_text(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Err(os_error_text(errno));
  }
  // A death by signal is reported as in a shell: signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// `dir` must already exist. The CA key, the request and the extension file stay there beside the
// returned files.
Result<TestCerts> make_test_certs(const fs::path& dir) {
  TestCerts certs{(dir / "ca.pem").string(), (dir / "server.pem").string(), (dir / "server.key").string()};
  const std::string ca_key = (dir / "ca.key").string();
  const std::string csr = (dir / "server.csr").string();
  const std::string ext = (dir / "server.ext").string();
  {
    // The inner scope closes the stream, so the extensions are on disk before openssl reads them.
    std::ofstream out(ext);
    out << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
           "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
  }
  // "-nodes" leaves the keys unencrypted, so neither openssl nor the server loading them asks for
  // a passphrase.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", ca_key, "-out", certs.ca_pem, "-days", "2", "-subj", "/CN=DeziZovav test CA",
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       certs.key_pem, "-out", csr, "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", csr, "-CA", certs.ca_pem, "-CAkey", ca_key, "-CAcreateserial",
       "-out", certs.cert_pem, "-days", "2", "-extfile", ext},
  };
  for (const auto& step : steps) {
    auto code = run_quietly(step);
    if (!code) return Err("openssl: " + code.error());
    if (*code != 0) return Err(fmt::format("openssl {} exited with {}", step[1], *code));
  }
  return certs;
}

}  // namespace dz::fakes
