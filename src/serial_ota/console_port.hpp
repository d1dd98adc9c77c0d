#pragma once
// A device's debug console on a serial port, and the console text primitives
// the scan, the detection and the serial upgrade share: paced writing,
// draining, waiting for tokens and the version query.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/serial/serial.hpp"
#include "serial_ota/console_records.hpp"
#include "serial_ota/timings.hpp"

namespace dz::serial_ota {

// An open console port. Owns the port (closed with the session) and the
// sequence number of the service frames, 1 when the port is opened.
struct ConsoleSession {
  std::string name;
  std::unique_ptr<platform::SerialPort> port;
  uint16_t sequence = 1;
  Timings timings;
};

// "无法打开串口 {}: {}" on failure.
Result<ConsoleSession> open_console_port(const std::string& name, const Timings& timings);

// One read of at most `max` bytes appended to `into`; the count read, 0 for a
// failed or empty read (read errors are never reported).
size_t read_some(ConsoleSession& session, std::vector<uint8_t>& into, size_t max);

void pause_for(Ms duration);

// One byte at a time, each flushed and followed by the pace.
// "串口写入失败: {}" on failure.
Status write_console_text(ConsoleSession& session, std::span<const uint8_t> text);
Status write_console_text(ConsoleSession& session, std::string_view text);

// Writes in one piece and flushes (not paced). "串口写入失败: {}" on failure.
Status write_unpaced(ConsoleSession& session, std::span<const uint8_t> bytes);

// Reads and discards input for the duration.
void drain_port(ConsoleSession& session, Ms duration);

struct TokenFound {
  std::string token;
  std::vector<uint8_t> bytes;  // the output of the wait, its last 65,536 bytes
};

inline constexpr size_t kTokenWaitKeep = 65536;

// The first token of the list found in the initial bytes and what follows,
// or "等待设备响应超时；最后输出: {}" with the last 400 bytes.
Result<TokenFound> wait_for_console_tokens(ConsoleSession& session, std::span<const std::string_view> tokens,
                                           Ms timeout, std::vector<uint8_t> initial = {});

// Asks "app fwver" and waits for the answer line.
std::optional<ConsoleVersion> query_console_fwver(ConsoleSession& session, Ms timeout);

}  // namespace dz::serial_ota
