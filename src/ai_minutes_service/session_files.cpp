#include "ai_minutes_service/session_files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ai_minutes_service/import_guard.hpp"
#include "ai_minutes_service/recording.hpp"
#include "ai_minutes_service/session_store.hpp"
#include "ai_minutes_service/session_work_lock.hpp"
#include "ai_minutes_service/uploading_sessions.hpp"
#include "ai_minutes_service/wav_file.hpp"
#include "app_log/app_log.hpp"
#include "common/os_error.hpp"
#include "common/text_trim.hpp"
#include "common/user_file.hpp"
#include "common/utf8.hpp"

namespace dz::ai_minutes {
namespace fs = std::filesystem;
namespace {

constexpr size_t kExtensionChars = 12;

// A regular file, links followed; FIFOs, devices and folders do not count.
bool is_regular_file(const std::string& path) {
  struct stat info;
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Copies a regular file to a temporary name beside `target`, then renames it
// into place: a failed copy leaves no partial file. The error is the system's.
Status copy_into_place(const std::string& source, const fs::path& target) {
  auto opened = open_user_file(source, O_RDONLY);
  if (!opened) {
    // Anything but a regular file is refused in the system's words for it.
    const FileFailure::Kind kind = opened.error().kind;
    const bool refused = kind == FileFailure::folder || kind == FileFailure::not_regular;
    return Err(refused ? os_error_text(EINVAL) : opened.error().text());
  }
  const int in = opened->release();
  const fs::path temp = import_partial_path(target);
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return Err(os_error_text(error));
  }
  int error = 0;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n && !error;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) error = w < 0 ? errno : EIO;
      else done += w;
    }
    if (error) break;
  }
  ::close(in);
  if (!error && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && !error) error = errno;
  if (!error && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    return Err(os_error_text(error));
  }
  return {};
}

// Removes the folder's "session.json" first, so an interrupted deletion never
// leaves a listed session without its files, then everything else. Links are
// removed, never followed.
Status remove_session_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder / kSessionFileName, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return Err(os_error_text(ec));
  fs::remove_all(folder, ec);
  if (ec) return Err(os_error_text(ec));
  return {};
}

// The session's lock, waited for as long as a listing's repair holds it;
// still held after that, the work of another window holds it, which the
// stored record names: its recording, its upload or its import. Nothing to
// hold when the folder is missing or no folder.
Status hold_for_deletion(const fs::path& folder, const std::string& session_id, std::chrono::milliseconds wait,
                         std::optional<FileLock>& held) {
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  held = hold_session_within(folder, wait);
  if (held) return {};
  if (auto stored = load_session(session_id)) {
    if (stored->status == "recording") return Err("该会话正在录制，请先停止录制");
    if (stored->status == "uploading") return Err("该会话正在上传，请稍后再删除");
    if (stored->status == "draft" && stored->source == "fileImport") return Err(std::string(kImportRunningText));
  }
  return Err(std::string(kSessionBusyText));
}

}  // namespace

std::string keep_ascii_alnum(std::string_view text, size_t count) {
  std::string out;
  for (char c : text) {
    if (out.size() >= count) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

bool is_wav_extension(std::string_view text) {
  if (text.size() != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(text[0]) == 'w' && lower(text[1]) == 'a' && lower(text[2]) == 'v';
}

std::string import_extension(const fs::path& source) {
  std::string extension = source.extension().string();
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  if (extension.empty() || !utf8::is_valid(extension)) extension = "audio";
  std::string kept = keep_ascii_alnum(extension, kExtensionChars);
  return kept.empty() ? "audio" : kept;
}

Result<AiMinutesSession> ai_minutes_import_audio(const std::string& path, const std::optional<std::string>& title,
                                                 const std::optional<std::string>& scene,
                                                 const std::optional<std::string>& mode) {
  if (!is_regular_file(path)) return Err("selected audio file is not valid");
  const fs::path source(path);
  std::string name = title.value_or("");
  if (!title) {
    const std::string stem = source.stem().string();
    name = !stem.empty() && utf8::is_valid(stem) ? stem : "Imported audio";
  }
  // The session's work lock is held from before its first record until the
  // last save, so no listing in any window takes the import for a cut-off one.
  auto created = create_held_session(name, "fileImport", scene.value_or("auto"), mode.value_or("chunked"));
  if (!created) return Err(std::move(created.error()));
  AiMinutesSession session = std::move(created->first);
  const FileLock working = std::move(created->second);

  const std::string extension = import_extension(source);
  const fs::path copy = session_dir(session.id) / ("original." + extension);
  if (auto copied = copy_into_place(path, copy); !copied) return Err("import audio failed: " + copied.error());

  session.status = "imported";
  session.audioPath = copy.string();
  struct stat info;
  if (::stat(copy.c_str(), &info) == 0) session.sizeBytes = static_cast<uint64_t>(info.st_size);
  if (is_wav_extension(extension)) {
    if (auto header = read_wav_header(copy)) {
      session.durationMs = header_duration_ms(*header);
      session.sampleRate = header->sample_rate;
      session.channels = header->channels;
    }
  }
  session.updatedAt = now_millis_string();
  if (auto saved = save_session(session); !saved) return Err(std::move(saved.error()));
  return session;
}

Status ai_minutes_delete_session(const std::string& session_id, const std::optional<std::string>& api_base,
                                 const std::optional<std::string>& token, const CloudJobDeleter& deleter,
                                 const AiMinutesTimings& timings) {
  if (auto valid = check_session_id(session_id); !valid) return valid;
  if (is_recording_session(session_id)) return Err("该会话正在录制，请先停止录制");
  if (is_session_uploading(session_id)) return Err("该会话正在上传，请稍后再删除");
  // Work that another window runs on the session holds its lock; so does a
  // listing's repair, for a moment. Held from here until the folder is gone.
  std::optional<FileLock> held;
  if (auto in_use = hold_for_deletion(session_dir(session_id), session_id, timings.session_lock_wait, held); !in_use) {
    return in_use;
  }

  if (auto session = load_session(session_id); session && session->cloudJobId && deleter) {
    const bool has_base = api_base && !text::trim(*api_base, text::Blanks::ascii).empty();
    const bool has_token = token && !text::trim(*token, text::Blanks::ascii).empty();
    if (has_base && has_token) {
      if (auto deleted = deleter(*api_base, *token, *session->cloudJobId, timings.cloud_delete_timeout); !deleted) {
        (void)app_log::append_app_log(
            fmt::format("[ai_minutes] 云端任务删除失败：{}：{}", *session->cloudJobId, deleted.error()));
      }
    }
  }

  const fs::path folder = session_dir(session_id);
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0) return {};
  // A link in place of the folder is removed itself, never what it points to.
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(folder.c_str()) != 0) return Err("删除本地记录失败:" + os_error_text(errno));
    return {};
  }
  if (auto removed = remove_session_folder(folder); !removed) return Err("删除本地记录失败:" + removed.error());
  return {};
}

Status ai_minutes_reveal_session(const std::string& session_id, platform::Launcher& launcher) {
  if (auto valid = check_session_id(session_id); !valid) return valid;
  auto session = load_session(session_id);
  if (!session) return Err(std::move(session.error()));
  // The file manager shows the session's audio file selected, or opens the
  // session's own folder; a stored path elsewhere is never shown.
  const auto audio = session_audio_file(*session);
  Status shown = audio ? launcher.show_file(*audio) : launcher.open_folder(session_dir(session_id));
  if (!shown) return Err("打开资源管理器失败:" + shown.error());
  return {};
}

}  // namespace dz::ai_minutes
