// The downloader's output: progress and oversize lines, and the line reader.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "common/clock.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "downloads/child_output.hpp"

namespace dz::downloads {
namespace {

// Length of the Unicode white-space character at `at`, or 0.
size_t white_space_at(std::string_view text, size_t at) {
  // Unsigned, because a plain char may be negative and bytes above 0x7f would then fail the
  // comparisons below.
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto starts = [&](std::string_view mark) { return text.substr(at).starts_with(mark); };
  if (starts("\xc2\x85") || starts("\xc2\xa0")) return 2;
  if (starts("\xe1\x9a\x80") || starts("\xe2\x80\xa8") || starts("\xe2\x80\xa9") || starts("\xe2\x80\xaf") ||
      starts("\xe2\x81\x9f") || starts("\xe3\x80\x80")) {
    return 3;
  }
  if (c == 0xe2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
      static_cast<unsigned char>(text[at + 2]) >= 0x80 && static_cast<unsigned char>(text[at + 2]) <= 0x8a) {
    return 3;  // U+2000 to U+200A
  }
  return 0;
}

// The pieces are views into text, which must outlive them. Runs of white space yield no empty
// pieces, and blank text yields an empty vector.
std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t at = 0;
  size_t start = 0;
  while (at < text.size()) {
    if (const size_t w = white_space_at(text, at)) {
      if (at > start) pieces.push_back(text.substr(start, at - start));
      at += w;
      start = at;
    } else {
      ++at;
    }
  }
  if (at > start) pieces.push_back(text.substr(start, at - start));
  return pieces;
}

// Accepts one leading plus sign, which std::from_chars itself rejects: "+5" is 5, while "+", "++5"
// and a lone "-" are refused.
template <class T>
std::optional<T> parse_number(std::string_view piece, bool allow_minus) {
  if (!piece.empty() && (piece.front() == '+' || (allow_minus && piece.front() == '-'))) {
    if (piece.front() == '+') piece.remove_prefix(1);
    else if (piece.size() == 1) return std::nullopt;
  }
  if (piece.empty() || piece.front() == '+') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The whole piece must be consumed, so "12x" is refused, as is a number that overflows T.
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::pair<uint64_t, std::optional<uint64_t>>> parse_progress_line(std::string_view line) {
  if (line.size() < 9 || !line.starts_with("PROGRESS ")) return std::nullopt;
  const auto pieces = split_white(line.substr(9));
  if (pieces.empty()) return std::nullopt;
  auto written = parse_number<uint64_t>(pieces[0], false);
  if (!written) return std::nullopt;
  std::optional<uint64_t> total;
  if (pieces.size() > 1) {
    // A second piece that is unreadable, zero or negative means an unknown total and does not
    // reject the line: "PROGRESS 500 -1" gives 500 and no total.
    if (auto t = parse_number<int64_t>(pieces[1], true); t && *t > 0) total = static_cast<uint64_t>(*t);
  }
  return std::make_pair(*written, total);
}

std::optional<std::pair<uint64_t, uint64_t>> parse_oversize_line(std::string_view line) {
  if (!line.starts_with("OVERSIZE ")) return std::nullopt;
  const auto pieces = split_white(line.substr(9));
  // Stricter than the progress line: a missing or additional piece rejects the whole line.
  if (pieces.size() != 2) return std::nullopt;
  auto received = parse_number<uint64_t>(pieces[0], false);
  auto limit = parse_number<uint64_t>(pieces[1], false);
  if (!received || !limit) return std::nullopt;
  return std::make_pair(*received, *limit);
}

std::optional<uint64_t> parse_beyond_bound_line(std::string_view line) {
  if (!line.starts_with("BEYOND_BOUND ")) return std::nullopt;
  const auto pieces = split_white(line.substr(13));
  if (pieces.size() != 1) return std::nullopt;
  return parse_number<uint64_t>(pieces[0], false);
}

OutputLineReader::Outcome OutputLineReader::read_line(std::chrono::milliseconds wait) {
  // One deadline spans all rounds of the loop, so output trickling in without a newline does not
  // restart the wait.
  const Deadline deadline = Deadline::after(wait);
  for (;;) {
    // Buffered text is served before the pipe is polled, since one read can bring several lines.
    // Once the pipe has ended, leftover text without a newline counts as the last line.
    if (const size_t newline = pending_.find('\n'); newline != std::string::npos || (ended_ && !pending_.empty())) {
      std::string line = newline == std::string::npos ? std::move(pending_) : pending_.substr(0, newline);
      pending_ = newline == std::string::npos ? std::string() : pending_.substr(newline + 1);
      // The line has already left pending_, so after this error the next call continues with the
      // line behind it.
      if (!utf8::is_valid(line)) return {Kind::Error, "stream did not contain valid UTF-8"};
      if (newline != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
      return {Kind::Line, std::move(line)};
    }
    if (ended_) return {Kind::End, {}};
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(deadline.remaining_ms()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return {Kind::Error, os_error_text(errno)};
    // A partial line stays in pending_ and is completed by a later call.
    if (ready == 0) return {Kind::Pending, {}};
    char buffer[8192];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {Kind::Error, os_error_text(errno)};
    // The loop goes round again instead of returning, so that leftover text is delivered before
    // End.
    if (n == 0) ended_ = true;
    else pending_.append(buffer, static_cast<size_t>(n));
  }
}

bool OutputLineReader::caught_up() {
  if (pending_.find('\n') != std::string::npos) return false;
  if (ended_) return true;
  pollfd p{fd_, POLLIN, 0};
  // A zero timeout makes this a check without waiting. A closed pipe also counts as ready, so the
  // answer stays false until read_line has seen the end.
  return ::poll(&p, 1, 0) == 0;
}

// Takes over fd and closes it, so the caller must not use it afterwards. It blocks until the write
// side is closed; a read error ends the loop too, keeping the text read so far.
std::string pipe_reader_thread(int fd) {
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // Checked as a whole, because a character may be split across two reads; a single invalid byte
  // discards all the text.
  return utf8::is_valid(text) ? text : std::string();
}

}  // namespace dz::downloads
