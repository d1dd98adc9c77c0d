#include "ui_batch/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_kind.hpp"
#include "common/os_error.hpp"

namespace dz::ui_batch {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  if (auto kind = unreadable_file_kind(path)) return Err(std::move(*kind));
  // O_NONBLOCK: should the path become a named pipe after the check, the open
  // still does not wait for a writer; it has no effect on regular files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Err(os_error_text(errno));
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return Err(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return Err(std::string(kNotRegularFile));
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(os_error_text(errno));
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace dz::ui_batch
