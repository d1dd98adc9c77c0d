#include "ai_minutes_service/session_work_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ai_minutes_service/session_store.hpp"
#include "common/os_error.hpp"

namespace dz::ai_minutes {
namespace fs = std::filesystem;

std::optional<FileLock> try_hold_session(const fs::path& folder) {
  return FileLock::try_lock(folder / kSessionLockFileName, FileLock::Mode::Exclusive);
}

std::optional<FileLock> hold_session_within(const fs::path& folder, std::chrono::milliseconds wait) {
  return FileLock::lock_within(folder / kSessionLockFileName, FileLock::Mode::Exclusive, wait);
}

bool session_held(const fs::path& folder) {
  const fs::path path = folder / kSessionLockFileName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;  // no lock file: nobody ever held it
  return !FileLock::try_lock_open_file(fd).has_value();
}

Result<std::pair<AiMinutesSession, FileLock>> create_held_session(std::string_view title, std::string_view source,
                                                                  std::string_view scene, std::string_view mode) {
  std::optional<FileLock> held;
  auto created = create_session(title, source, scene, mode, [&held](const fs::path& folder) -> Status {
    // The folder is new and made by this process alone: nobody else waits
    // for its lock, so a failure here is the file system's.
    errno = 0;
    held = try_hold_session(folder);
    if (!held) return Err(errno ? os_error_text(errno) : std::string(kSessionBusyText));
    return {};
  });
  if (!created) return Err(std::move(created.error()));
  return std::pair<AiMinutesSession, FileLock>(std::move(*created), std::move(*held));
}

}  // namespace dz::ai_minutes
