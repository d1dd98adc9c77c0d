#include "ai_minutes_service/session_store.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include "ai_minutes_service/session_quick_reader.hpp"
#include "ai_minutes_service/session_steps.hpp"
#include "app_log/app_dirs.hpp"
#include "common/atomic_file.hpp"
#include "common/clock.hpp"
#include "common/file_kind.hpp"
#include "common/os_error.hpp"
#include "common/text_trim.hpp"
#include "common/utf8.hpp"
#include "common/write_all_at.hpp"

namespace dz::ai_minutes {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kRootName = "ai-minutes";
constexpr size_t kTitleChars = 80;

// Steps over one code point of valid UTF-8 at `i`.
void skip_code_point(std::string_view text, size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  const size_t length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  i += std::min(length, text.size() - i);
}

// What read_whole_file answers for a path that names no regular file (a
// folder, FIFO, socket or device); every other failure is an error number.
constexpr int kNotRegular = -1;

// Reads a regular file of at most kMaxSessionFileBytes whole, `path` taken
// from the folder open as `at` (AT_FDCWD: the working folder); the error
// number (EFBIG past the bound), kNotRegular, or 0. Anything but a regular
// file is refused before it is opened, so that no device is opened and no
// pipe waited on; the open itself does not wait (O_NONBLOCK), takes no
// terminal (O_NOCTTY), and the opened file is checked again.
int read_whole_file(int at, const char* path, std::string& out) {
  struct stat info;
  if (::fstatat(at, path, &info, 0) == 0 && !S_ISREG(info.st_mode)) return kNotRegular;
  const int fd = ::openat(at, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  const int checked = ::fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : kNotRegular;
  if (checked != 0) {
    ::close(fd);
    return checked;
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxSessionFileBytes) {
    ::close(fd);
    return EFBIG;
  }
  // One byte beyond the size, so that the read which meets the end of the
  // file needs no room of its own; `out` keeps its capacity between calls.
  out.resize(static_cast<size_t>(info.st_size) + 1);
  size_t done = 0;
  for (;;) {
    if (done == out.size()) {  // the file grew meanwhile, within the bound
      if (done > kMaxSessionFileBytes) {
        ::close(fd);
        return EFBIG;
      }
      out.resize(std::min<size_t>(out.size() * 2, kMaxSessionFileBytes + 1));
    }
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  ::close(fd);
  return 0;
}

std::string read_error(const std::string& cause) { return "read AI minutes session failed: " + cause; }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A session from the text of its file. What the parser reads holds only
// valid UTF-8 (it checks the bytes of every string, and outside strings only
// ASCII is grammar), so the whole text's encoding is checked only where the
// parser did not read all of it: when the reading failed, where it decides
// which of the two errors is shown, and behind a NUL byte, at which the
// parser ends the text as at its end.
}  // namespace

Result<AiMinutesSession> session_from_file_text(std::string_view text, SessionReadRoom& room) {
  // The files this program writes read in one quick pass; anything else, and
  // every fault, through the strict reader with its texts.
  if (auto quick = read_session_quick(text, room.segments)) return std::move(*quick);
  // The JSON library would skip a byte-order mark; a session file never has one.
  const bool marked = text.starts_with(kByteOrderMark);
  auto session = marked ? Result<AiMinutesSession>(Err(std::string())) : parse_session_text(text, room);
  const bool read_whole = session && text.find('\0') == std::string_view::npos;
  if (read_whole) return session;
  if (!utf8::is_valid(text)) return Err(read_error("stream did not contain valid UTF-8"));
  if (session) return session;
  if (marked) return Err("parse AI minutes session failed: expected value at line 1 column 1");
  return Err("parse AI minutes session failed: " + session.error());
}

fs::path ai_minutes_root() { return app_log::app_data_dir() / kRootName; }

Result<fs::path> ensure_ai_minutes_root() { return app_log::ensure_app_subdir(kRootName); }

std::string sanitize_session_id(std::string_view id) {
  std::string out;
  for (size_t i = 0; i < id.size();) {
    const char c = id[i];
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep) {
      out.push_back(c);
      ++i;
    } else {
      skip_code_point(id, i);
      out.push_back('_');
    }
  }
  return out;
}

fs::path session_dir(std::string_view id) {
  const std::string name = sanitize_session_id(id);
  return name.empty() ? ai_minutes_root() : ai_minutes_root() / name;
}

bool is_valid_session_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status check_session_id(std::string_view id) {
  if (!is_valid_session_id(id)) return Err(std::string(kInvalidSessionIdText));
  return {};
}

Result<AiMinutesSession> read_session_file(const fs::path& path) {
  SessionReadRoom room;
  return read_session_file(path, room);
}

Result<AiMinutesSession> read_session_file(const fs::path& path, SessionReadRoom& room) {
  return read_session_file_at(AT_FDCWD, path.c_str(), room);
}

Status read_session_file_text_at(int folder_fd, const char* path, SessionReadRoom& room) {
  if (auto read = read_whole_file(folder_fd, path, room.text); read != 0) {
    if (read == kNotRegular) return Err(read_error(kNotRegularFile));
    return Err(read_error(read == EFBIG ? std::string("file too large") : os_error_text(read)));
  }
  return {};
}

Result<AiMinutesSession> read_session_file_at(int folder_fd, const char* path, SessionReadRoom& room) {
  if (auto read = read_session_file_text_at(folder_fd, path, room); !read) return Err(std::move(read.error()));
  return session_from_file_text(room.text, room);
}

Result<AiMinutesSession> load_session(std::string_view id) {
  return read_session_file(session_dir(id) / kSessionFileName);
}

Status save_session(const AiMinutesSession& session) {
  const fs::path folder = session_dir(session.id);
  // The folder must exist already: a save never creates one.
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return Err("save AI minutes session failed: " + os_error_text(errno));
  if (auto error = write_file_atomic(folder / kSessionFileName, session_file_text(session))) {
    return Err("save AI minutes session failed: " + os_error_text(error));
  }
  return {};
}

std::string now_millis_string() { return std::to_string(std::max<int64_t>(unix_millis(), 0)); }

std::string session_title(std::string_view given, std::string_view millis) {
  const std::string_view trimmed = text::trim(given, text::Blanks::unicode);
  if (trimmed.empty()) return "未命名纪要 " + std::string(millis);
  return utf8::take_chars(trimmed, kTitleChars);
}

Result<AiMinutesSession> create_session(std::string_view title, std::string_view source, std::string_view scene,
                                        std::string_view mode,
                                        const std::function<Status(const std::filesystem::path&)>& claim) {
  auto root = ensure_ai_minutes_root();
  if (!root) return Err("create AI minutes session failed: " + root.error());
  // Folders are made exclusively; when one exists already (two sessions in one
  // millisecond) the next millisecond is taken, so no record replaces another.
  std::string millis = now_millis_string();
  std::string id;
  fs::path folder;
  for (int attempt = 0;; ++attempt) {
    id = "aim_" + millis;
    folder = session_dir(id);
    if (::mkdir(folder.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt >= 1000) return Err("create AI minutes session failed: " + os_error_text(errno));
    uint64_t value = 0;
    std::from_chars(millis.data(), millis.data() + millis.size(), value);
    millis = std::to_string(value + 1);
  }
  if (claim) {
    if (auto claimed = claim(folder); !claimed) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
      return Err("create AI minutes session failed: " + claimed.error());
    }
  }
  AiMinutesSession session;
  session.id = id;
  const std::string now = now_millis_string();
  session.createdAt = now;
  session.updatedAt = now;
  session.title = session_title(title, now_millis_string());
  session.source = source;
  session.scene = scene;
  session.mode = mode;
  session.status = "draft";
  session.localDir = folder.string();
  if (auto saved = save_session(session); !saved) return Err(std::move(saved.error()));
  return session;
}

std::optional<fs::path> session_audio_file(const AiMinutesSession& session) {
  if (!session.audioPath || !is_valid_session_id(session.id)) return std::nullopt;
  const fs::path folder = session_dir(session.id);
  const fs::path audio(*session.audioPath);
  if (audio.parent_path() != folder || !audio.has_filename()) return std::nullopt;
  const std::string name = audio.filename().string();
  if (name == "." || name == "..") return std::nullopt;
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  if (::lstat(audio.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return audio;
}

namespace {

fs::path session_room_path(std::string_view id) { return session_dir(id) / kSessionRoomFileName; }

// Writes `text` over the room from its first byte, cuts the room to it, syncs
// it and renames it over "session.json". Nothing of the room is allocated
// anew, and a reader finds the old record or the new one, never a part.
bool save_into_room(const fs::path& room, const fs::path& target, std::string_view text) {
  const int fd = ::open(room.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) >= text.size() &&
            write_all_at(fd, text, 0) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  return ok && ::rename(room.c_str(), target.c_str()) == 0;
}

}  // namespace

void reserve_session_room(std::string_view id) {
  const fs::path room = session_room_path(id);
  const int fd = ::open(room.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Written out, not only allocated, so that no later write into it needs
  // the file system to find space.
  const std::string blank(kSessionRoomBytes, ' ');
  const bool ok = write_all_at(fd, blank, 0);
  ::close(fd);
  if (!ok) ::unlink(room.c_str());
}

void release_session_room(std::string_view id) { ::unlink(session_room_path(id).c_str()); }

Status save_final_session(const AiMinutesSession& session) {
  const fs::path folder = session_dir(session.id);
  if (save_into_room(folder / kSessionRoomFileName, folder / kSessionFileName, session_file_text(session))) return {};
  if (auto saved = save_session(session); !saved) return saved;
  release_session_room(session.id);
  return {};
}

void SessionWriteLock::lock() {
  if (mutex_.try_lock()) return;
  reach_session_step(SessionStep::WriteLockWait);
  mutex_.lock();
}

SessionWriteLock& session_write_lock() {
  static SessionWriteLock* lock = new SessionWriteLock();  // process-wide, never released
  return *lock;
}

}  // namespace dz::ai_minutes
