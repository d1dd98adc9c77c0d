/*
 * Sets or clears an environment variable for the life of a guard object, then restores it, and
 * hands out emptied folders.
 */
#pragma once
// Points the per-user data folder at a fresh temporary folder for one test.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace dz::app_log {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied, since setenv may invalidate the pointer getenv gave.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Not copied: the name must outlive the guard.
  const char* name_;
  std::optional<std::string> old_;
};

inline std::filesystem::path fresh_dir(const std::string& name) {
  auto dir = std::filesystem::path(testing::TempDir()) / ("dz_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace dz::app_log
