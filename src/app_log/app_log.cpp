/*
 * Files each log line under a date and appends it with one open, write and close per call. The
 * date is taken from the raw line before escaping and cutting, so neither can change the file it
 * goes to. The byte-order mark, the bounded line and the line feed are gathered in one buffer and
 * written together under the process-wide lock.
 */
#include "app_log/app_log.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "app_log/app_dirs.hpp"
#include "common/clock.hpp"
#include "common/line_text.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace dz::app_log {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Never destroyed: detached device jobs may still log while the process exits.
std::mutex& append_lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 10 bytes unchecked, so the caller tests the length first. Only the shape counts:
// "2026-13-45" passes.
bool looks_like_date(std::string_view s) {
  for (size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : !is_digit(s[i])) return false;
  }
  return true;
}

Result<fs::path> logs_dir() {
  auto dir = ensure_app_subdir("logs");
  if (!dir) return Err("创建日志目录失败：" + dir.error());
  return dir;
}

}  // namespace

void append_bounded_line(std::string& out, std::string_view line) {
  // An escape is never shorter than its character, so no more of the line
  // than the limit can reach the log: only that part is escaped.
  const std::string_view head = line.substr(0, utf8::floor_char_boundary(line, kMaxLogLineBytes));
  const std::string escaped = escape_control_chars(head);
  // Both tests are needed: a short head means the line was already cut, and escaping can outgrow
  // the limit by itself, as 16384 line feeds become 32768 bytes.
  if (head.size() == line.size() && escaped.size() <= kMaxLogLineBytes) {
    out.append(escaped);
    return;
  }
  out.append(escaped, 0, utf8::floor_char_boundary(escaped, kMaxLogLineBytes));
  // The marker comes on top of the limit and gives the length before escaping.
  out.append(fmt::format(" …[line cut: {} bytes]", line.size()));
}

std::string log_file_date(std::string_view line) {
  if (line.size() >= 10 && utf8::is_char_boundary(line, 10) && looks_like_date(line)) {
    return std::string(line.substr(0, 10));
  }
  return utc_date_text();
}

Result<std::string> append_app_log(std::string_view line) {
  auto dir = logs_dir();
  if (!dir) return Err(std::move(dir.error()));
  const fs::path file = *dir / ("dezizovav_" + log_file_date(line) + ".log");

  std::string buffer;
  // Held from the existence check to the last write; otherwise two threads could both find the
  // file missing and each add a mark.
  std::lock_guard lock(append_lock());
  struct stat info;
  // Asked before open, because O_CREAT would make the file exist.
  const bool is_new = ::stat(file.c_str(), &info) != 0;
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Err("打开日志文件失败：" + os_error_text(errno));
  if (is_new) buffer.append(kBom);
  append_bounded_line(buffer, line);
  buffer.push_back('\n');
  // One write per call keeps the line whole even against other processes.
  std::string_view rest = buffer;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return Err("写入日志失败：" + os_error_text(error));
    }
    // A write may take only part of the buffer; the loop goes on with what is left.
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
  return file.string();
}

Result<std::string> get_log_dir() {
  auto dir = logs_dir();
  if (!dir) return Err(std::move(dir.error()));
  return dir->string();
}

}  // namespace dz::app_log
