/*
 * Turns a serial port into a console session and moves text across it under deadlines. Input
 * enters through read_some, which reports a read error as zero bytes, so the waiting loops treat a
 * broken port like a silent one and end only by a match or the deadline. What arrives goes to a
 * scanner that remembers earlier pieces, so a token split between two reads is still found. The
 * version query drains old input, then writes, then listens.
 */
#include "serial_ota/console_port.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "common/clock.hpp"
#include "common/utf8.hpp"
#include "serial_ota/stream_search.hpp"

namespace dz::serial_ota {

Result<ConsoleSession> open_console_port(const std::string& name, const Timings& timings) {
  // Rounded up to whole milliseconds: a read timeout of 0.4 ms becomes 1, where truncation would
  // give 0.
  const auto timeout = std::chrono::milliseconds(static_cast<int64_t>(std::ceil(timings.read_timeout.count())));
  auto port = platform::serial_ports().open(name, timeout);
  if (!port) return Err(fmt::format("无法打开串口 {}: {}", name, port.error()));
  return ConsoleSession{name, std::move(*port), 1, timings};
}

size_t read_some(ConsoleSession& session, std::vector<uint8_t>& into, size_t max) {
  const size_t before = into.size();
  // The vector grows by max to give the port room, then shrinks to the bytes that arrived, so a
  // failed read leaves its contents as they were.
  into.resize(before + max);
  auto got = session.port->read(std::span<uint8_t>(into).subspan(before, max));
  const size_t n = got ? *got : 0;
  into.resize(before + n);
  return n;
}

void pause_for(Ms duration) {
  if (duration.count() > 0) std::this_thread::sleep_for(to_steady(duration));
}

Status write_console_text(ConsoleSession& session, std::span<const uint8_t> text) {
  for (uint8_t byte : text) {
    auto written = session.port->write(std::span<const uint8_t>(&byte, 1));
    if (written) written = session.port->flush();
    if (!written) return Err(fmt::format("串口写入失败: {}", written.error()));
    pause_for(session.timings.byte_pace);
  }
  return {};
}

Status write_console_text(ConsoleSession& session, std::string_view text) {
  return write_console_text(session, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Status write_unpaced(ConsoleSession& session, std::span<const uint8_t> bytes) {
  auto written = session.port->write(bytes);
  if (written) written = session.port->flush();
  if (!written) return Err(fmt::format("串口写入失败: {}", written.error()));
  return {};
}

void drain_port(ConsoleSession& session, Ms duration) {
  // The deadline is tested only between reads, so the call can outlast the duration by one read or
  // pause.
  const Deadline deadline = Deadline::after(to_steady(duration));
  std::vector<uint8_t> scratch;
  while (!deadline.expired()) {
    scratch.clear();
    if (read_some(session, scratch, 256) == 0) pause_for(session.timings.drain_pause);
  }
}

Result<TokenFound> wait_for_console_tokens(ConsoleSession& session, std::span<const std::string_view> tokens,
                                           Ms timeout, std::vector<uint8_t> initial) {
  const Deadline deadline = Deadline::after(to_steady(timeout));
  TokenScanner scanner(std::vector<std::string>(tokens.begin(), tokens.end()));
  OutputTail output(kTokenWaitKeep);
  output.append(initial);
  // The given bytes are scanned before the deadline is looked at, so a token already in them
  // succeeds even with a timeout of zero.
  auto hit = scanner.feed(initial);
  std::vector<uint8_t> piece;
  while (!hit) {
    if (deadline.expired()) {
      return Err(fmt::format("等待设备响应超时；最后输出: {}", utf8::decode_lossy(output.last(400))));
    }
    piece.clear();
    if (read_some(session, piece, 256) == 0) {
      pause_for(session.timings.token_pause);
      continue;
    }
    output.append(piece);
    hit = scanner.feed(piece);
  }
  return TokenFound{std::string(tokens[hit->token]), output.bytes()};
}

std::optional<ConsoleVersion> query_console_fwver(ConsoleSession& session, Ms timeout) {
  // Leftover output could hold an earlier version line, which the scanner would take as the answer
  // to this query.
  drain_port(session, session.timings.fwver_drain);
  if (!write_console_text(session, "\r\napp fwver\r\n")) return std::nullopt;
  const Deadline deadline = Deadline::after(to_steady(timeout));
  FwverScanner scanner;
  std::vector<uint8_t> piece;
  while (!deadline.expired()) {
    piece.clear();
    if (read_some(session, piece, 512) == 0) {
      pause_for(session.timings.fwver_pause);
      continue;
    }
    if (auto version = scanner.feed(piece)) return version;
  }
  return std::nullopt;
}

}  // namespace dz::serial_ota
