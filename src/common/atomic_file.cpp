/*
 * Puts a byte string on disk under a given name, either replacing what is there or refusing to.
 * Both public writers start in write_temporary, which fills and flushes a new file beside the
 * target; they differ in how that file gets its final name. Replacing takes one rename, while the
 * exclusive way tries a hard link, then a rename that will not replace, then the target name
 * itself. Error codes are captured from errno before any cleanup call can overwrite it.
 */
#include "common/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

namespace dz {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// write(2) may accept only part of the data, so the accepted bytes are cut from the front and the
// rest is tried again. An interrupted call cuts nothing and repeats. Empty data makes no call and
// succeeds.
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

// Shared by random_suffix and is_temporary_name_of, so that the names made and the names
// recognised keep the same length.
constexpr size_t kSuffixChars = 10;

std::string random_suffix() {
  // One generator per thread, so concurrent writers need no lock here.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (size_t i = 0; i < kSuffixChars; ++i) out.push_back(kDigits[rng() % 36]);
  return out;
}

// The bytes of `data` flushed into the open file `fd`, which is closed.
std::error_code write_and_close(int fd, std::string_view data) {
  std::error_code error = write_all(fd, data);
  // The first error is the one reported: a failed write skips the flush, and a close error counts
  // only when nothing failed earlier. The close itself runs in all cases.
  if (!error && ::fsync(fd) != 0) error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  return error;
}

// A new temporary file in `path`'s folder holding `data`: its path, or the error.
std::error_code write_temporary(const std::filesystem::path& path, std::string_view data,
                                std::filesystem::path& temp, const TemporaryNamed& named) {
  // A bare name such as "a.json" has no parent, so "." stands in. The temporary file must share
  // the target's folder because neither link nor rename works across file systems.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = folder / ("." + path.filename().string() + "." + random_suffix() + ".tmp");
    if (named) named(temp);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // O_EXCL turns a taken name into EEXIST, which leads to another suffix, up to 16 tries. Any
    // other error would meet the next name too, so it ends the loop at once.
    if (fd < 0 && errno != EEXIST) return last_error();
  }
  if (fd < 0) return std::make_error_code(std::errc::file_exists);
  const std::error_code error = write_and_close(fd, data);
  if (error) ::unlink(temp.c_str());
  return error;
}

int system_link(const char* from, const char* to) { return ::link(from, to); }
int system_rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// What link(2) answers where the file system makes no hard links.
bool no_hard_links(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }
// What renameat2(2) answers where the file system does not know the flag.
bool no_rename_flag(int error) { return error == EINVAL || error == EOPNOTSUPP || error == ENOSYS; }

// The last resort: the final name itself, created exclusively. Whatever a
// failed write left under it is removed, since no one else can have made it.
std::error_code create_exclusive(const std::filesystem::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  const std::error_code error = write_and_close(fd, data);
  if (error) ::unlink(path.c_str());
  return error;
}

}  // namespace

bool is_temporary_name_of(std::string_view name, const std::filesystem::path& target) {
  const std::string lead = "." + target.filename().string() + ".";
  constexpr std::string_view tail = ".tmp";
  // The exact length is checked first, which keeps the substr below in range and stops lead and
  // tail from overlapping. For "a.json" the lead ".a.json." has 8 characters, so a match has 8 +
  // 10 + 4 = 22.
  if (name.size() != lead.size() + kSuffixChars + tail.size() || !name.starts_with(lead) || !name.ends_with(tail)) {
    return false;
  }
  for (char c : name.substr(lead.size(), kSuffixChars)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view data, IfExists if_exists,
                                  const TemporaryNamed& named) {
  if (if_exists == IfExists::Fail) return write_file_exclusive(path, data, {}, named);
  std::filesystem::path temp;
  if (auto error = write_temporary(path, data, temp, named)) return error;
  // rename(2) swaps the name in one step: a reader opening the path gets the old file or the
  // complete new one.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::error_code error = last_error();
    ::unlink(temp.c_str());
    return error;
  }
  return {};
}

std::error_code write_file_exclusive(const std::filesystem::path& path, std::string_view data,
                                     const ExclusivePublish& publish, const TemporaryNamed& named) {
  const auto link = publish.link ? publish.link : system_link;
  const auto rename_noreplace = publish.rename_noreplace ? publish.rename_noreplace : system_rename_noreplace;
  std::filesystem::path temp;
  if (auto error = write_temporary(path, data, temp, named)) return error;
  // link() refuses an existing name, which makes the publish exclusive.
  if (link(temp.c_str(), path.c_str()) == 0) {
    ::unlink(temp.c_str());
    return {};
  }
  std::error_code error = last_error();
  // Only an answer meaning "no hard links here" moves on to the rename. EEXIST is not among them,
  // so a taken name falls through to the cleanup and is returned as it is.
  if (no_hard_links(error.value())) {
    // A successful rename has used up the temporary name, so nothing is left to unlink.
    if (rename_noreplace(temp.c_str(), path.c_str()) == 0) return {};
    error = last_error();
    if (no_rename_flag(error.value())) {
      ::unlink(temp.c_str());
      return create_exclusive(path, data);
    }
  }
  ::unlink(temp.c_str());
  return error;
}

}  // namespace dz
