// The downloader process: one GET through the HTTPS client, the body streamed
// into the partial file, a "PROGRESS written total" line per received block,
// the rename to the output path and "DONE written total". A body that passes
// the size limit is cut off before its block is written: "OVERSIZE received
// limit". Its last error line on standard error is what the parent reports.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fmt/format.h>

#include "common/os_error.hpp"
#include "native_download/native_download.hpp"
#include "platform/http/http.hpp"

namespace dz::native_download {
namespace fs = std::filesystem;
namespace {

// Loops because a write to a pipe or file may take only part of the bytes; an interrupted call is
// repeated. On false, errno still holds the reason for the caller when the write itself failed.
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

// from_chars leaves `value` untouched when no number can be read or it does not fit, which is how
// the fallback survives. Parsing stops at the first other character, so "12x" gives 12.
int64_t to_number(const char* text, int64_t fallback) {
  int64_t value = fallback;
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

}  // namespace

int run_download_child(int argc, char** argv) {
  // The arguments used are argv[2] to argv[9], hence at least ten entries with the program name
  // and the mode word.
  if (argc < 10) return fail("native downloader: wrong arguments");
  const std::string url = argv[2];
  const fs::path output = argv[3];
  const fs::path partial = argv[4];
  platform::HttpOptions options;
  options.answer_timeout = std::chrono::milliseconds(to_number(argv[5], 0));
  options.idle_timeout = std::chrono::milliseconds(to_number(argv[6], 0));
  options.ca_file = argv[7];
  options.allow_loopback_http = std::string_view(argv[8]) == "1";
  options.redirects = platform::RedirectPolicy::HttpsOnly;
  // A negative limit turns the size check off.
  const int64_t limit = to_number(argv[9], -1);
  const std::string shown = platform::redact_url(url);

  // O_TRUNC starts each run from an empty file, so nothing is resumed. O_NOFOLLOW makes the open
  // fail when the last path component is a symbolic link.
  const int file = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // -1 stands for a length the server did not give; the progress lines print it as it is.
  int64_t total = -1;
  uint64_t downloaded = 0;
  int status = 0;
  std::string write_error;
  std::optional<uint64_t> oversize;
  auto progress_line = [&] { return fmt::format("PROGRESS {} {}\n", downloaded, total); };
  // The first callback judges the answer's status and length, the second takes the body block by
  // block. Both leave their findings in the locals above, which are read once send() has returned.
  platform::HttpSink sink{
      [&](int answer_status, const platform::HttpHeaders&, std::optional<uint64_t> length) {
        status = answer_status;
        if (status < 200 || status > 299) return false;
        if (file < 0) {
          write_error = os_error_text(errno);
          return false;
        }
        total = length ? static_cast<int64_t>(*length) : -1;
        return write_all(STDOUT_FILENO, progress_line());
      },
      [&](std::span<const char> block) {
        // Checked before the write: with a limit of 1000 and 900 bytes stored, a block of 200 sets
        // `oversize` to 1100 and none of it reaches the file. A body of exactly 1000 passes.
        if (limit >= 0 && downloaded + block.size() > static_cast<uint64_t>(limit)) {
          oversize = downloaded + block.size();
          return false;
        }
        if (!write_all(file, std::string_view(block.data(), block.size()))) {
          write_error = os_error_text(errno);
          return false;
        }
        // Counted only after the whole block is written, so a progress line never names bytes the
        // file has not received.
        downloaded += block.size();
        return write_all(STDOUT_FILENO, progress_line());
      },
  };
  if (file < 0) return fail(fmt::format("cannot open {}: {}", partial.string(), os_error_text(errno)));
  platform::HttpClient client(options);
  auto answer = client.send({"GET", url, {{"User-Agent", "DeziZovav"}}, ""}, &sink);
  ::close(file);
  // Causes the callbacks recorded come first, because they say more precisely why the transfer
  // stopped than the client's own result.
  if (!write_error.empty()) return fail(write_error);
  if (oversize) {
    write_all(STDOUT_FILENO, fmt::format("OVERSIZE {} {}\n", *oversize, limit));
    return fail(fmt::format("download larger than expected: {}/{}", *oversize, limit));
  }
  if (!answer) {
    // `status` is still 0 when the answer callback never ran; then the client's error decides the
    // message.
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
    // A known length turns a broken transfer into a count: 600 bytes of 1000 reads "download
    // incomplete: 600/1000". Without a positive length the client's text is used.
    if (total > 0 && static_cast<int64_t>(downloaded) != total) {
      return fail(fmt::format("download incomplete: {}/{}", downloaded, total));
    }
    return fail(answer.error().text);
  }
  if (answer->status < 200 || answer->status > 299) return fail(fmt::format("server answered {}", platform::status_text(answer->status)));
  if (total > 0 && static_cast<int64_t>(downloaded) != total) {
    return fail(fmt::format("download incomplete: {}/{}", downloaded, total));
  }
  std::error_code ec;
  // The output path is touched only after all checks have passed. The rename replaces an existing
  // file in one step and fails if the two paths lie on different file systems.
  fs::rename(partial, output, ec);
  if (ec) return fail(fmt::format("cannot move {} to {}: {}", partial.string(), output.string(), os_error_text(ec)));
  write_all(STDOUT_FILENO, fmt::format("DONE {} {}\n", downloaded, total));
  return 0;
}

}  // namespace dz::native_download
