/*
 * Advances the text and the offset together by what each pwrite took, so a short write resumes
 * exactly where it stopped.
 */
#include "common/write_all_at.hpp"

#include <unistd.h>

#include <cerrno>

namespace dz {

bool write_all_at(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return true;
}

}  // namespace dz
