/*
 * Writes a firmware image into a device over its console and watches the restart. run_serial_ota
 * reads the file, opens the port and then calls bring_up_link, open_upgrade_session,
 * serve_requests and wait_for_install in that order on one ConsoleSession, so each step takes over
 * the stream where the one before left it. During the transfer the device leads: the reply to one
 * frame is its next request, until it sends a verdict. Failures up to the verdict end the run with
 * an error, while an install that can't be confirmed still gives a result, with bootConfirmed
 * false.
 */
#include "serial_ota/serial_upgrade.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "common/clock.hpp"
#include "common/progress_event.hpp"
#include "common/utf8.hpp"
#include "serial_ota/aota_image.hpp"
#include "serial_ota/console_scan.hpp"
#include "serial_ota/service_frame.hpp"
#include "serial_ota/stream_search.hpp"

namespace dz::serial_ota {
namespace {

constexpr std::string_view kUpgrading = "upgrading";
constexpr std::string_view kApplying = "applying";
constexpr uint32_t kAcceptedResultCode = 100000;
// A data reply carries a status byte and the bytes asked for under a 16-bit length.
constexpr uint64_t kMaxDataRequest = 0xFFFF - 1;

// Holds the request id by reference, so the caller's optional must outlive this object.
struct Progress {
  EventSink* sink;
  const std::optional<std::string>& request_id;
  void operator()(std::string_view phase, uint8_t percent, std::string_view message,
                  std::optional<uint64_t> transferred = std::nullopt, std::optional<uint64_t> total = std::nullopt) const {
    emit_firmware_progress(sink, request_id, phase, percent, message, transferred, total);
  }
};

std::string decode(const std::vector<uint8_t>& bytes) { return utf8::decode_lossy(bytes); }

// Steps from the trigger text to the engine being ready.
Status bring_up_link(ConsoleSession& session, const Progress& progress) {
  const Timings& t = session.timings;
  // Old console output is drained first, so that a token left over from earlier can't pass for the
  // answer to the trigger.
  drain_port(session, t.open_drain);
  static constexpr uint8_t kTrigger[] = {0x03, '\r', '\n', 'd', 'b', 'g', ' ', 'c', 'o', 'n',
                                         's', 'o', 'l', 'e', '_', 'o', 't', 'a', '\r', '\n'};
  if (auto written = write_console_text(session, kTrigger); !written) return written;

  static constexpr std::array<std::string_view, 1> kReady{"CONSOLE_OTA_READY"};
  auto ready = wait_for_console_tokens(session, kReady, t.ota_ready_wait);
  if (!ready) return Err(fmt::format("串口 OTA 触发失败（设备未响应 dbg console_ota）: {}", ready.error()));
  static constexpr std::string_view kWaitToken = "COTA_WAIT";
  const std::string_view ready_text(reinterpret_cast<const char*>(ready->bytes.data()), ready->bytes.size());
  // COTA_WAIT may arrive in the same bytes as CONSOLE_OTA_READY. Those bytes are already taken
  // from the port, so a second wait would miss it; the wait is made only when the token isn't
  // there yet.
  if (ready_text.find(kWaitToken) == std::string_view::npos) {
    static constexpr std::array<std::string_view, 4> kBackend{"COTA_WAIT", "COTA_NOHEAD", "COTA_ARMFAIL",
                                                              "COTA_BEFAIL"};
    auto backend = wait_for_console_tokens(session, kBackend, t.backend_wait);
    if (!backend) return Err(std::move(backend.error()));
    if (backend->token != kWaitToken) return Err(fmt::format("串口 OTA 后端启动失败: {}", decode(backend->bytes)));
  }

  pause_for(t.link_pause);
  progress(kUpgrading, 1, "正在建立串口升级链路");

  bool linked = false;
  // Up to six rounds, each starting with a drain and an empty answer. Within a round the preamble
  // is sent again after each short read window, and answer keeps growing across the sends, so an
  // "O" and a "K" from two reads still match. A write error ends the whole bring-up, while silence
  // only leads to the next try.
  for (int round = 0; round < 6 && !linked; ++round) {
    drain_port(session, t.preamble_drain);
    std::vector<uint8_t> answer;
    const Deadline round_end = Deadline::after(to_steady(t.preamble_round));
    while (!round_end.expired() && !linked) {
      if (auto written = write_preamble(session); !written) return written;
      const Deadline read_end = Deadline::after(to_steady(t.preamble_read));
      while (!read_end.expired()) {
        if (read_some(session, answer, 256) == 0) {
          pause_for(t.token_pause);
          continue;
        }
        const std::string_view text(reinterpret_cast<const char*>(answer.data()), answer.size());
        if (answer.size() >= 2 && text.find("OK") != std::string_view::npos) {
          linked = true;
          break;
        }
      }
    }
  }
  if (!linked) return Err("串口升级链路握手失败（preamble 无应答）");

  // Repeated preambles can draw more than one "OK". The rest must be drained here, or it would be
  // taken for the answer to the baud confirmation.
  drain_port(session, t.baud_drain);
  const std::vector<uint8_t> confirmation = baud_confirmation_bytes();
  std::optional<TokenFound> confirmed;
  static constexpr std::array<std::string_view, 1> kOk{"OK"};
  for (int attempt = 0; attempt < 6 && !confirmed; ++attempt) {
    if (auto written = write_unpaced(session, confirmation); !written) return written;
    // A wait that fails only uses up one of the six attempts.
    if (auto ok = wait_for_console_tokens(session, kOk, t.baud_wait)) confirmed = std::move(*ok);
  }
  if (!confirmed) return Err("串口升级波特率确认失败");

  static constexpr std::array<std::string_view, 8> kEngine{"COTA_READY",     "COTA_NOHEAD",    "COTA_ARMFAIL",
                                                           "COTA_BEFAIL",    "COTA_STACKBUSY", "COTA_STACKFAIL",
                                                           "COTA_ATTACHERR", "COTA_INITFAIL"};
  // The bytes read along with the "OK" are handed on to this wait, because the engine's token may
  // already be among them.
  auto engine = wait_for_console_tokens(session, kEngine, t.engine_wait, std::move(confirmed->bytes));
  if (!engine) return Err(std::move(engine.error()));
  // The first token found decides: the seven others in kEngine all end the upgrade, with the
  // received text in the message.
  if (engine->token != "COTA_READY") return Err(fmt::format("串口 OTA 引擎初始化失败: {}", decode(engine->bytes)));
  return {};
}

// Commands 1, 2 and 9; the reply to 9 is the device's first request.
Result<OtaServiceReply> open_upgrade_session(ConsoleSession& session) {
  const Timings& t = session.timings;
  const auto request = tlv_u8(9, 0);
  auto accepted = ota_service_request(session, ota_cmd::kUpgradeRequest, request, t.upgrade_request_timeout, 2);
  if (!accepted) return Err(std::move(accepted.error()));
  if (accepted->command != ota_cmd::kUpgradeRequest) {
    return Err(fmt::format("升级请求响应异常 cmd=0x{:02x}", accepted->command));
  }
  const auto code = find_tlv_u32(accepted->payload, 127);
  // A missing TLV 127, or one that isn't four bytes long, gives an empty code. That compares
  // unequal to the accepted value and so counts as a refusal, shown as "None" in the message.
  if (code != kAcceptedResultCode) {
    return Err(fmt::format("设备拒绝串口升级: {}", code ? fmt::format("Some({})", *code) : std::string("None")));
  }
  auto negotiated = ota_service_request(session, ota_cmd::kNegotiation, {}, t.negotiation_timeout, 2);
  if (!negotiated) return Err(std::move(negotiated.error()));
  if (negotiated->command != ota_cmd::kNegotiation) {
    return Err(fmt::format("协商响应异常 cmd=0x{:02x}", negotiated->command));
  }
  const auto start = tlv_u8(0x80, 1);
  // The command of this reply is not checked here; serve_requests takes it as its first request
  // and sorts it by command.
  return ota_service_request(session, ota_cmd::kTransferStart, start, t.transfer_start_timeout, 2);
}

struct TransferOutcome {
  uint64_t sent = 0;
  double elapsed_secs = 0;
};

// Serves the device's requests until its verdict.
Result<TransferOutcome> serve_requests(ConsoleSession& session, OtaServiceReply request,
                                       std::span<const uint8_t> image, const Progress& progress) {
  const auto started = SteadyClock::now();
  // One limit covers the whole transfer. It is checked between requests, so an exchange under way
  // first runs through its own timeouts and retries.
  const Deadline deadline = Deadline::after(to_steady(session.timings.transfer_limit));
  const uint64_t length = image.size();
  uint64_t sent = 0;
  std::optional<uint64_t> last_percent;
  std::vector<uint8_t> reply;
  for (;;) {
    if (deadline.expired()) return Err("串口传输超时");
    switch (request.command) {
      case ota_cmd::kDataRequest: {
        const auto offset = find_tlv_u32(request.payload, 1);
        if (!offset) return Err("数据请求缺少 offset");
        const auto count = find_tlv_u32(request.payload, 2);
        if (!count) return Err("数据请求缺少 length");
        // The sum is made in 64 bits: offset 0xFFFFFFF0 with count 0x20 would wrap to 0x10 in 32
        // bits and pass the test. This check must come before the image iterators are formed
        // below.
        if (*offset > length || uint64_t{*offset} + *count > length) {
          return Err(fmt::format("设备请求超出固件范围 offset=0x{:x} len={}", *offset, *count));
        }
        // The largest count, 65534, makes a payload of 65535 bytes with the status byte, just what
        // the frame's 16-bit length can hold.
        if (*count > kMaxDataRequest) {
          return Err(fmt::format("设备请求超出单帧长度 offset=0x{:x} len={}", *offset, *count));
        }
        const uint64_t percent = uint64_t{*offset} * 100 / length;
        // last_percent starts empty, so the first request reports even at 0; after that only a
        // changed percentage sends an event. Offset 262144 of 1048576 gives 25. The event's value
        // stops at 99, as 100 is reported with the applying phase.
        if (percent != last_percent) {
          progress(kUpgrading, static_cast<uint8_t>(std::min<uint64_t>(percent, 99)),
                   fmt::format("串口传输中 {}%", percent), *offset, length);
          last_percent = percent;
        }
        // Counts the bytes asked for, so a range requested twice is counted twice and the total
        // can exceed the image length.
        sent += *count;
        // The zero status byte comes first, then the image bytes. The vector is reused, so its
        // storage carries over between requests.
        reply.assign(1, 0x00);
        reply.insert(reply.end(), image.begin() + *offset, image.begin() + *offset + *count);
        // The answer to a data reply is the device's next request, which is what moves the loop
        // on. Six retries mean up to seven sends of the same frame.
        auto next = ota_service_request(session, ota_cmd::kDataReply, reply, session.timings.data_reply_timeout, 6);
        if (!next) return Err(std::move(next.error()));
        request = std::move(*next);
        break;
      }
      case ota_cmd::kVerdict: {
        // Only a one-byte TLV of type 1 with value 1 is acceptance; a missing or differently sized
        // one is treated as a refusal.
        if (find_tlv_u8(request.payload) == 1) {
          const double elapsed = std::chrono::duration<double>(SteadyClock::now() - started).count();
          return TransferOutcome{sent, elapsed};
        }
        const auto board = firmware_board_name(image);
        return Err(fmt::format(
            "设备拒绝该固件（valid=0）{}。通常是固件与设备型号不匹配，请确认所选 .fw 与串口连接的设备一致。",
            board ? fmt::format("（所选固件 board: {}）", *board) : std::string()));
      }
      case ota_cmd::kSessionEnd:
        return Err("设备报告升级会话已结束");
      default:
        return Err(fmt::format("设备返回未知命令 0x{:02x}", request.command));
    }
  }
}

}  // namespace

std::vector<uint8_t> baud_confirmation_bytes() {
  std::vector<uint8_t> bytes{'b', '='};
  const uint32_t baud = platform::kConsoleBaudRate;
  // Least significant byte first: 3,000,000 is 0x002DC6C0 and goes out as C0 C6 2D 00.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(baud >> shift));
  // The CRC is computed before its own two bytes are appended, low byte first, which makes eight
  // bytes in all.
  const uint16_t crc = crc16_xmodem(bytes);
  bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
  bytes.push_back(static_cast<uint8_t>(crc >> 8));
  return bytes;
}

Status write_preamble(ConsoleSession& session) {
  static constexpr std::array<uint8_t, 10> kPreamble{0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09};
  return write_unpaced(session, kPreamble);
}

// Works in two phases. Until "mbrec" shows the restart, nothing else is looked for; after it, the
// version line, the boot markers and timed version queries are followed side by side. A marker or
// an answered query confirms the boot, and running into the limit does not.
InstallOutcome wait_for_install(ConsoleSession& session, EventSink* events, const std::optional<std::string>& request_id) {
  const Progress progress{events, request_id};
  const Timings& t = session.timings;
  progress(kApplying, 100, "等待设备重启进入安装");
  const Deadline deadline = Deadline::after(to_steady(t.install_limit));
  std::vector<uint8_t> buffer;
  bool rebooted = false;
  std::optional<std::string> held;
  std::optional<SteadyClock::time_point> check_at;
  // The scanners are fed only the bytes new in each pass, so trimming the buffer doesn't disturb
  // them.
  TokenScanner reboot({"mbrec"});
  TokenScanner markers({"ui dynfps", "vsync ", "lv_"});
  // The first "Version Name:" of the buffer: where its text starts, and how
  // far a line feed has been looked for.
  std::optional<TokenScanner> version_start;
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t version_text_at = kNone;
  bool version_line_read = false;
  // The hit's end counts from the start of the fed span, so from_index is added to make it an
  // index into buffer. Once a hit is stored, later calls do nothing until version_text_at is
  // reset.
  auto rescan_version = [&](size_t from_index) {
    if (version_text_at != kNone) return;
    auto hit = version_start->feed(std::span<const uint8_t>(buffer).subspan(from_index));
    if (hit) version_text_at = from_index + hit->end;
  };

  std::optional<ConsoleVersion> checked;
  bool finished = false;
  while (!deadline.expired() && !finished && !checked) {
    const size_t before = buffer.size();
    if (read_some(session, buffer, 1024) == 0) {
      pause_for(t.install_pause);
    } else if (!rebooted) {
      if (reboot.feed(std::span<const uint8_t>(buffer).subspan(before))) {
        progress(kApplying, 100, "设备已重启，正在安装新固件");
        rebooted = true;
        // Output from before the restart is dropped, together with anything read in the same pass
        // as the token, so the old firmware's text can't supply a version. The version scanner is
        // created here and must not be used earlier.
        buffer.clear();
        version_start.emplace(std::vector<std::string>{"Version Name:"});
      } else if (buffer.size() > 131072) {
        // Keeps memory bounded during a long wait: past 128 KiB only the last 8 KiB stay.
        buffer.erase(buffer.begin(), buffer.end() - 8192);
      }
    } else {
      rescan_version(before);
      // The line may arrive in parts. Without a line feed the flag stays false, and the search is
      // repeated from the same place after the next read.
      if (version_text_at != kNone && !version_line_read) {
        const auto feed = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(version_text_at), buffer.end(),
                                    uint8_t{'\n'});
        if (feed != buffer.end()) {
          version_line_read = true;
          const std::string line = utf8::decode_lossy(std::span<const uint8_t>(
              buffer.data() + version_text_at, static_cast<size_t>(feed - buffer.begin()) - version_text_at));
          const size_t first = line.find_first_not_of(" \t\r\n\v\f");
          // Trims both ends, so " 2.1.0\r" becomes "2.1.0"; a blank line gives an empty string and
          // is ignored below.
          const std::string text =
              first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of(" \t\r\n\v\f") - first + 1);
          // The same version seen again doesn't push the check back; a different one replaces it
          // and restarts the delay.
          if (!text.empty() && text != held) {
            held = text;
            check_at = SteadyClock::now() + to_steady(t.version_check_delay);
          }
        }
      }
      // The markers come after the version line has been handled, so a version in the same read as
      // a marker is already held when the loop ends.
      if (markers.feed(std::span<const uint8_t>(buffer).subspan(before))) finished = true;
      if (!finished && buffer.size() > 131072) {
        buffer.erase(buffer.begin(), buffer.end() - 8192);
        // The first occurrence is looked for again in what is kept.
        version_start.emplace(std::vector<std::string>{"Version Name:"});
        // The erase shifted the indexes, so the old position is void. If the kept bytes still hold
        // the version line, it is found and read again, which is harmless because its text equals
        // held.
        version_text_at = kNone;
        version_line_read = false;
        rescan_version(0);
      }
    }
    // Runs in passes without new bytes too, so a quiet console is still queried. A query without
    // an answer sets the time for the next one.
    if (!finished && check_at && SteadyClock::now() >= *check_at) {
      checked = query_console_fwver(session, t.version_query);
      if (!checked) check_at = SteadyClock::now() + to_steady(t.version_recheck);
    }
  }
  if (checked) return InstallOutcome{true, std::move(checked)};
  // Reaching the limit leaves the boot unconfirmed, and a version that was only held is not
  // reported.
  if (!finished) return InstallOutcome{false, std::nullopt};
  // The boot log gives a name alone; the empty sn later leaves deviceSn unset.
  if (held) return InstallOutcome{true, ConsoleVersion{*held, "", ""}};
  progress(kApplying, 100, "安装完成，正在读取设备版本");
  pause_for(t.final_pause);
  // Five queries with a pause between them but none after the last. If all fail, the boot still
  // counts as confirmed, only without a version.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (auto version = query_console_fwver(session, t.final_query)) return InstallOutcome{true, std::move(version)};
    if (attempt < 4) pause_for(t.final_query_gap);
  }
  return InstallOutcome{true, std::nullopt};
}

Result<SerialOtaResult> run_serial_ota(EventSink* events, const std::optional<std::string>& request_id,
                                       const std::string& port, const std::string& firmware_path,
                                       const Timings& timings) {
  const Progress progress{events, request_id};
  // The file is read and its image located before the port is opened, so an unusable file fails
  // without anything being sent to the device.
  auto file = read_firmware_file(firmware_path);
  if (!file) return Err(std::move(file.error()));
  auto located = locate_aota_image(*file);
  if (!located) return Err(std::move(located.error()));
  // A view into the file's bytes, not a copy; file must stay alive and unchanged until the
  // transfer is over.
  const std::span<const uint8_t> image = std::span<const uint8_t>(*file).subspan(located->offset, located->length);

  progress(kUpgrading, 0, "正在通过串口连接设备");
  auto session = open_console_port(port, timings);
  if (!session) return Err(std::move(session.error()));
  if (auto up = bring_up_link(*session, progress); !up) return Err(std::move(up.error()));
  progress(kUpgrading, 2, "串口链路就绪，开始传输");
  auto first = open_upgrade_session(*session);
  if (!first) return Err(std::move(first.error()));
  auto transfer = serve_requests(*session, std::move(*first), image, progress);
  if (!transfer) return Err(std::move(transfer.error()));
  progress(kApplying, 100, "串口传输完成，设备校验通过，正在安装（约 1 分钟）", transfer->sent, uint64_t{located->length});
  const InstallOutcome outcome = wait_for_install(*session, events, request_id);

  SerialOtaResult result;
  result.port = port;
  result.bytesSent = transfer->sent;
  result.elapsedSecs = transfer->elapsed_secs;
  if (outcome.version) {
    result.installedVersion = outcome.version->name;
    if (!outcome.version->sn.empty()) result.deviceSn = outcome.version->sn;
  }
  result.bootConfirmed = outcome.bootConfirmed;
  return result;
}

Result<SerialOtaResult> serial_upgrade(EventSink* events, const std::optional<std::string>& port,
                                       const std::string& firmware_path, const std::optional<std::string>& request_id,
                                       const Timings& timings) {
  std::string chosen;
  // An empty port name is treated like none and leads to detection.
  if (port && !port->empty()) {
    chosen = *port;
  } else {
    emit_firmware_progress(events, request_id, kUpgrading, 0, "正在自动识别设备串口", std::nullopt,
                                      std::nullopt);
    auto detected = detect_rx_serial_port(timings);
    if (!detected) return Err(std::move(detected.error()));
    chosen = std::move(*detected);
  }
  return run_serial_ota(events, request_id, chosen, firmware_path, timings);
}

}  // namespace dz::serial_ota
