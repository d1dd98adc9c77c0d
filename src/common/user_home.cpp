/*
 * Finds the user's home folder from HOME or else the password database, with an empty value passed
 * over in both.
 */
#include "common/user_home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace dz {

const char* env_nonempty(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::filesystem::path home_dir() {
  if (const char* home = env_nonempty("HOME")) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    // pw_dir points into the local buffer; the returned path takes its own copy.
    return found->pw_dir;
  }
  return {};
}

}  // namespace dz
