#include "common/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

namespace dz {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (int i = 0; i < 10; ++i) out.push_back(kDigits[rng() % 36]);
  return out;
}

}  // namespace

std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                  IfExists if_exists) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = folder / ("." + path.filename().string() + "." + random_suffix() + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return last_error();
  }
  if (fd < 0) return std::make_error_code(std::errc::file_exists);

  std::error_code error = write_all(fd, data);
  if (!error && ::fsync(fd) != 0) error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  if (!error) {
    if (if_exists == IfExists::Replace) {
      if (::rename(temp.c_str(), path.c_str()) != 0) error = last_error();
    } else if (::link(temp.c_str(), path.c_str()) != 0) {
      // link() refuses an existing name, which makes the publish exclusive.
      error = last_error();
    }
  }
  if (error || if_exists == IfExists::Fail) ::unlink(temp.c_str());
  return error;
}

}  // namespace dz
