// The downloader process: one GET through the HTTPS client, the body streamed
// into the partial file, "PROGRESS written total" lines at a human rate,
// the rename to the output path and "DONE written total". A body that passes
// the declared size is cut off before its block is written: "OVERSIZE
// received declared"; one that passes the bound, or announces a length past
// it, likewise: "BEYOND_BOUND bound". Its last error line on standard error is
// what the parent reports. It never outlives the parent that started it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/progress_pace.hpp"
#include "downloads/download_child.hpp"
#include "downloads/download_limits.hpp"
#include "platform/http/http.hpp"

namespace dz::downloads {
namespace fs = std::filesystem;
namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int fail(std::string_view text) {
  write_all(STDERR_FILENO, fmt::format("{}\n", text));
  return 1;
}

int64_t to_number(const char* text, int64_t fallback) {
  int64_t value = fallback;
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

// Opens the partial file and takes its writer's lock before emptying it, so
// that a partial file another download still writes is never truncated. A
// file removed (or replaced) between the open and the lock is opened again.
// Anything but a regular file in its place (a FIFO, a device, a folder) is
// refused before and after the open, which does not wait (O_NONBLOCK), so a
// FIFO without a reader cannot hold the downloader in it.
int open_locked_partial(const fs::path& partial, std::string& error, bool& held) {
  constexpr std::string_view kNotRegular = "not a regular file";
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat found;
    if (::lstat(partial.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
      error = kNotRegular;
      return -1;
    }
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
      error = errno == ENXIO ? std::string(kNotRegular) : os_error_text(errno);
      return -1;
    }
    if (::fstat(fd, &found) != 0 || !S_ISREG(found.st_mode)) {
      error = kNotRegular;
      ::close(fd);
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      held = errno == EWOULDBLOCK;
      error = held ? std::string(kHeldElsewhereText) : os_error_text(errno);
      ::close(fd);
      return -1;
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::lstat(partial.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      if (::ftruncate(fd, 0) == 0) return fd;
      error = os_error_text(errno);
      ::close(fd);
      return -1;
    }
    ::close(fd);
  }
  error = "the partial file keeps changing";
  return -1;
}

}  // namespace

int run_download_child(int argc, char** argv) {
  if (argc < 12) return fail("native downloader: wrong arguments");
  // Killed when the parent ends, however it ends (a SIGKILL included), so that
  // no download goes on holding its connection and its partial file. A parent
  // that ended before this line is caught by the check that follows.
  const pid_t parent = static_cast<pid_t>(to_number(argv[11], 0));
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
    return fail("native downloader: the program that started it has ended");
  }
  const std::string url = argv[2];
  const fs::path output = argv[3];
  const fs::path partial = argv[4];
  platform::HttpOptions options;
  options.answer_timeout = std::chrono::milliseconds(to_number(argv[5], 0));
  options.idle_timeout = std::chrono::milliseconds(to_number(argv[6], 0));
  options.ca_file = argv[7];
  options.allow_loopback_http = std::string_view(argv[8]) == "1";
  options.redirects = platform::RedirectPolicy::HttpsOnly;
  const int64_t declared = to_number(argv[9], -1);
  const int64_t bound = to_number(argv[10], -1);
  // The body's cap: the declared size when there is one within the bound,
  // else the bound.
  const bool capped_by_declared = declared >= 0 && (bound < 0 || declared <= bound);
  const int64_t cap = capped_by_declared ? declared : bound;
  const std::string shown = platform::redact_url(url);

  std::string open_error;
  bool held = false;
  const int file = open_locked_partial(partial, open_error, held);
  int64_t total = -1;
  uint64_t downloaded = 0;
  int status = 0;
  std::string write_error;
  std::optional<uint64_t> oversize;
  bool beyond_bound = false;
  auto progress_line = [&] { return fmt::format("PROGRESS {} {}\n", downloaded, total); };
  // Lines at a human rate, not one per block: each one becomes a page event.
  ProgressPace pace;
  auto paced_progress = [&] {
    const auto known = total > 0 ? std::optional<uint64_t>(static_cast<uint64_t>(total)) : std::nullopt;
    return !pace.due(downloaded, known) || write_all(STDOUT_FILENO, progress_line());
  };
  platform::HttpSink sink{
      [&](int answer_status, const platform::HttpHeaders&, std::optional<uint64_t> length) {
        status = answer_status;
        if (status < 200 || status > 299) return false;
        if (bound >= 0 && length && *length > static_cast<uint64_t>(bound)) {
          beyond_bound = true;
          return false;
        }
        total = length ? static_cast<int64_t>(*length) : -1;
        return paced_progress();
      },
      [&](std::span<const char> block) {
        // Bytes before a final answer's headers (after an unrequested "101
        // Switching Protocols", say) are no body.
        if (status < 200 || status > 299) return false;
        if (cap >= 0 && downloaded + block.size() > static_cast<uint64_t>(cap)) {
          if (capped_by_declared) oversize = downloaded + block.size();
          else beyond_bound = true;
          return false;
        }
        if (!write_all(file, std::string_view(block.data(), block.size()))) {
          write_error = os_error_text(errno);
          return false;
        }
        downloaded += block.size();
        return paced_progress();
      },
  };
  if (file < 0) {
    if (held) write_all(STDOUT_FILENO, "HELD\n");
    return fail(fmt::format("cannot open {}: {}", partial.string(), open_error));
  }
  platform::HttpClient client(options);
  auto answer = client.send({"GET", url, {{"User-Agent", "DeziZovav"}}, ""}, &sink);
  if (!write_error.empty()) return fail(write_error);
  if (oversize) {
    write_all(STDOUT_FILENO, fmt::format("OVERSIZE {} {}\n", *oversize, declared));
    return fail(fmt::format("download larger than expected: {}/{}", *oversize, declared));
  }
  if (beyond_bound) {
    write_all(STDOUT_FILENO, fmt::format("BEYOND_BOUND {}\n", bound));
    return fail(fmt::format("download larger than its bound of {} bytes", bound));
  }
  if (!answer) {
    if (status != 0 && (status < 200 || status > 299)) return fail(fmt::format("server answered {}", platform::status_text(status)));
    switch (answer.error().kind) {
      case platform::HttpErrorKind::RefusedAddress:
      case platform::HttpErrorKind::RefusedRedirect:
        return fail(answer.error().text);
      case platform::HttpErrorKind::Timeout:
        return fail(fmt::format("download timed out: {}", shown));
      default:
        break;
    }
    if (total > 0 && static_cast<int64_t>(downloaded) != total) {
      return fail(fmt::format("download incomplete: {}/{}", downloaded, total));
    }
    return fail(answer.error().text);
  }
  if (answer->status < 200 || answer->status > 299) return fail(fmt::format("server answered {}", platform::status_text(answer->status)));
  if (total > 0 && static_cast<int64_t>(downloaded) != total) {
    return fail(fmt::format("download incomplete: {}/{}", downloaded, total));
  }
  // Renamed while still locked: the lock goes with the file, now the output.
  std::error_code ec;
  fs::rename(partial, output, ec);
  ::close(file);
  if (ec) return fail(fmt::format("cannot move {} to {}: {}", partial.string(), output.string(), os_error_text(ec)));
  if (pace.behind(downloaded)) write_all(STDOUT_FILENO, progress_line());  // the last one, of an unknown total
  write_all(STDOUT_FILENO, fmt::format("DONE {} {}\n", downloaded, total));
  return 0;
}

}  // namespace dz::downloads
