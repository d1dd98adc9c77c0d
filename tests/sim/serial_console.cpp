#include "sim/serial_console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <span>

namespace dz::sim {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The device's own CRC-16/XMODEM (kept apart from the product's code), by
// tables sixteen bytes at a time as optimised firmware does it: t[0] is the
// byte table, t[k][b] the register after byte b and k zero bytes.
uint16_t device_crc(const uint8_t* data, size_t n) {
  static const auto t = [] {
    std::array<std::array<uint16_t, 256>, 16> t{};
    for (int i = 0; i < 256; ++i) {
      uint16_t crc = static_cast<uint16_t>(i << 8);
      for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
      t[0][i] = crc;
    }
    for (int k = 1; k < 16; ++k) {
      for (int i = 0; i < 256; ++i) t[k][i] = static_cast<uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    }
    return t;
  }();
  uint16_t crc = 0;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint8_t* p = data + i;
    crc = static_cast<uint16_t>(t[15][p[0] ^ (crc >> 8)] ^ t[14][p[1] ^ (crc & 0xFF)] ^ t[13][p[2]] ^ t[12][p[3]] ^
                                t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^
                                t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]]);
  }
  for (; i < n; ++i) crc = static_cast<uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

void put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_tlv32(Bytes& out, uint8_t type, uint32_t v) {
  out.insert(out.end(), {type, 4, 0});
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

Bytes frame_of(uint8_t command, const Bytes& payload, uint16_t sequence) {
  Bytes f{0x09, command, 0x80};
  put16(f, static_cast<uint16_t>(payload.size()));
  f.insert(f.end(), payload.begin(), payload.end());
  put16(f, sequence);
  put16(f, device_crc(f.data(), f.size()));
  return f;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// How much of the image's start the verdict inspects (the magic and the
// board tag); the rest is kept only when it goes to a flash file.
constexpr uint64_t kInspectedBytes = 65536;

// Which bytes of the image have come, as merged [begin, end) ranges: the
// verdict needs every one, and filling a map with one entry per byte of a
// large image took half as long as carrying the image.
class Coverage {
 public:
  void clear() { ranges_.clear(); }
  void add(uint64_t begin, uint64_t end) {
    if (begin >= end) return;
    auto it = ranges_.upper_bound(begin);
    if (it != ranges_.begin() && std::prev(it)->second >= begin) {
      --it;
      begin = it->first;
      end = std::max(end, it->second);
      it = ranges_.erase(it);
    }
    while (it != ranges_.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = ranges_.erase(it);
    }
    ranges_.emplace(begin, end);
  }
  bool covers(uint64_t begin, uint64_t end) const {
    if (begin >= end) return true;
    auto it = ranges_.upper_bound(begin);
    return it != ranges_.begin() && std::prev(it)->second >= end;
  }

 private:
  std::map<uint64_t, uint64_t> ranges_;
};

std::optional<std::string> board_tag(const Bytes& image) {
  const std::string_view window(reinterpret_cast<const char*>(image.data()),
                                std::min<uint64_t>(image.size(), kInspectedBytes));
  const size_t a = window.find("<board_name>");
  if (a == std::string_view::npos) return std::nullopt;
  const size_t from = a + 12;
  const size_t b = window.find("</board_name>", from);
  if (b == std::string_view::npos) return std::nullopt;
  std::string tag(window.substr(from, b - from));
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  tag.erase(tag.begin(), std::find_if(tag.begin(), tag.end(), not_space));
  tag.erase(std::find_if(tag.rbegin(), tag.rend(), not_space).base(), tag.end());
  return tag;
}

}  // namespace

Clock::time_point LineRate::arrival(size_t count) {
  const auto now = Clock::now();
  if (rate_ == 0) return now;
  free_ = std::max(free_, now) + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(count) / static_cast<double>(rate_)));
  return free_;
}

enum class Mode { Console, LinkWait, BaudWait, Frames, Installing, Silent };

struct SerialConsole::State {
  Mode mode = Mode::Console;
  std::string line;
  Bytes link_bytes;
  Bytes frame_bytes;
  std::optional<std::string> version_name;  // what "app fwver" reports
  // Timed outputs.
  std::vector<std::pair<Clock::time_point, std::function<void()>>> timers;
  Clock::time_point next_log;
  // The transfer.
  std::optional<uint16_t> last_seq;
  Bytes last_reply;
  bool verdict_sent = false;
  Bytes image;        // what came of the image: its start, or all of it for a flash file
  Coverage received;  // which of its bytes came
  uint64_t length = 0;
  uint32_t next_offset = 0;
  uint32_t asked_offset = 0, asked_count = 0;
  bool asked = false;
  std::mt19937 random{12345};
  // Occasions met and firings, per fault kind.
  std::map<std::string, int> occasions, fired;
  // Received and still on the line (shaped lines): each piece with its arrival.
  std::vector<std::pair<Clock::time_point, Bytes>> inbox;
  LineRate out_line{0}, in_line{0};
};

SerialConsole::SerialConsole(SerialConsoleModel model) : model_(std::move(model)), state_(std::make_unique<State>()) {
  termios raw{};
  ::cfmakeraw(&raw);
  int slave = -1;
  char name[128];
  if (::openpty(&master_, &slave, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
  ::close(slave);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  slave_ = name;
  if (model_.link) {
    std::error_code ec;
    std::filesystem::remove(*model_.link, ec);  // a stale link of an earlier run
    std::filesystem::create_symlink(slave_, *model_.link);
  }
  if (model_.fwver) state_->version_name = model_.fwver->name;
  if (model_.silent) state_->mode = Mode::Silent;
  if (model_.ota) {
    state_->out_line = LineRate(model_.ota->byte_rate);
    state_->in_line = LineRate(model_.ota->byte_rate);
  }
  state_->next_log = Clock::now() + std::chrono::milliseconds(model_.log_interval_ms);
  thread_ = std::thread([this] { run(); });
}

SerialConsole::~SerialConsole() {
  stop_ = true;
  thread_.join();
  if (!closed_) ::close(master_);
  if (model_.link) {
    std::error_code ec;
    std::filesystem::remove(*model_.link, ec);
  }
}

std::vector<uint8_t> SerialConsole::flashed_image() const {
  std::lock_guard lock(flashed_mutex_);
  return flashed_;
}

std::string SerialConsole::port_name() const { return model_.link ? model_.link->string() : slave_; }

platform::SerialPortInfo SerialConsole::info() const {
  platform::SerialPortInfo info;
  info.name = port_name();
  info.type = model_.type;
  info.vendor_id = model_.vid;
  info.product_id = model_.pid;
  info.product = model_.product;
  return info;
}

void SerialConsole::run() {
  State& s = *state_;
  // Counts an occasion of a fault's kind and says whether the fault fires on it.
  const auto fire = [&](const char* kind, std::optional<uint8_t> command = std::nullopt) {
    if (!model_.ota) return false;
    const auto it = model_.ota->faults.find(kind);
    if (it == model_.ota->faults.end()) return false;
    const SerialFault& rule = it->second;
    if (command && !rule.commands.empty() && rule.commands.count(*command) == 0) return false;
    if (++s.occasions[kind] % std::max(1, rule.every) != 0) return false;
    if (rule.times >= 0 && s.fired[kind] >= rule.times) return false;
    ++s.fired[kind];
    return true;
  };
  const auto host_present = [&] {
    pollfd p{master_, 0, 0};
    ::poll(&p, 1, 0);
    return !(p.revents & POLLHUP);
  };
  // Whether a host holds the port now, told to on_host and the gate on a change.
  bool host_held = false;
  const auto note_host = [&] {
    const bool present = host_present();
    if (present == host_held) return present;
    host_held = present;
    if (model_.on_host) model_.on_host(present);
    if (present && model_.gate) model_.gate->arrive(model_.gate_index);
    return present;
  };
  bool gate_passed = !model_.gate;
  // Output: lost while no host holds the port, paced to the byte rate.
  const auto send = [&](const Bytes& bytes) {
    if (closed_ || !note_host()) return;
    if (!gate_passed) {
      model_.gate->wait();
      gate_passed = true;
    }
    size_t at = 0;
    // On a shaped line the bytes reach the host once the line has carried them.
    if (s.out_line.shaped()) std::this_thread::sleep_until(s.out_line.arrival(bytes.size()));
    auto stalled = Clock::now();
    while (at < bytes.size() && !stop_) {
      const ssize_t w = ::write(master_, bytes.data() + at, bytes.size() - at);
      if (w > 0) {
        at += static_cast<size_t>(w);
        stalled = Clock::now();
        continue;
      }
      if (Clock::now() - stalled > std::chrono::seconds(1)) return;  // nobody reads: the rest is lost
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 5);
    }
  };
  const auto after = [&](int ms, std::function<void()> what) {
    s.timers.emplace_back(Clock::now() + std::chrono::milliseconds(ms), std::move(what));
  };
  // Line noise before a frame (garbage fault): 1 to 16 bytes of any value,
  // the start byte included, as noise on a real line can be.
  const auto garbage = [&](uint8_t command) {
    Bytes out;
    if (!fire("garbage", command)) return out;
    const size_t n = 1 + s.random() % 16;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(s.random()));
    return out;
  };
  // A frame as it goes out: its CRC broken (badCrc) or cut after its header
  // (shortReplies) when those faults fire on it.
  const auto damaged = [&](Bytes frame) {
    if (fire("badCrc", frame[1])) frame.back() ^= 0xFF;
    if (fire("shortReplies", frame[1])) frame.resize(5);
    return frame;
  };
  const auto reply = [&](uint8_t command, const Bytes& payload, uint16_t host_seq) {
    const uint16_t seq = fire("wrongSeq", command) ? static_cast<uint16_t>(host_seq + 2) : host_seq;
    Bytes frame = frame_of(command, payload, seq);
    Bytes out = garbage(command);
    // A copy of the previous reply ahead of a data request, as a device sends
    // when it took the host's frame for a repeat of the last one.
    if (command == 3 && !s.last_reply.empty() && fire("staleReack")) {
      out.insert(out.end(), s.last_reply.begin(), s.last_reply.end());
    }
    s.last_reply = frame;
    s.last_seq = host_seq;
    const Bytes first = damaged(frame);
    out.insert(out.end(), first.begin(), first.end());
    send(out);
  };
  const auto data_request = [&](uint8_t command, uint32_t offset, uint32_t count, uint16_t host_seq) {
    Bytes payload;
    put_tlv32(payload, 1, offset);
    put_tlv32(payload, 2, count);
    s.asked = true;
    s.asked_offset = offset;
    s.asked_count = count;
    reply(command, payload, host_seq);
  };
  const auto finish_image = [&](uint16_t host_seq) {
    if (fire("sessionEnd")) {
      reply(7, {}, host_seq);
      return;
    }
    bool valid = s.length >= 1024 && s.received.covers(0, s.length) && s.image.size() >= 4 &&
                 std::memcmp(s.image.data(), "AOTA", 4) == 0;
    if (valid) {
      const auto tag = board_tag(s.image);
      const std::string board = model_.fwver && model_.fwver->board ? *model_.fwver->board : std::string();
      if (tag && *tag != board) valid = false;
    }
    if (model_.ota->flash_file) {
      if (s.image.size() < s.length) s.image.resize(s.length);  // what never came stays blank
      std::ofstream out(*model_.ota->flash_file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(s.image.data()), static_cast<std::streamsize>(s.image.size()));
    }
    reply(6, Bytes{1, 1, 0, static_cast<uint8_t>(valid ? 1 : 0)}, host_seq);
    if (valid) {
      std::lock_guard lock(flashed_mutex_);
      flashed_.assign(s.image.begin(), s.image.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(s.length, s.image.size())));
    }
    if (!valid) {
      s.mode = Mode::Console;
      return;
    }
    // The engine still answers a repeated frame until the device reboots.
    s.verdict_sent = true;
    const SerialOtaModel& ota = *model_.ota;
    if (ota.install == "none") {
      after(50, [&] { s.mode = Mode::Installing; });
      return;
    }
    after(50, [&] {
      s.mode = Mode::Installing;
      send(text("\r\nmbrec\r\n"));
    });
    after(50 + ota.install_ms, [&] {
      if (model_.ota->install == "versionLine") send(text("Version Name: " + model_.ota->new_version + "\r\n"));
      s.version_name = model_.ota->new_version;
      s.mode = Mode::Console;
      s.next_log = Clock::now();
    });
  };
  const auto next_request = [&](uint16_t host_seq) {
    if (s.next_offset >= s.length) {
      finish_image(host_seq);
      return;
    }
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(model_.ota->request_size, s.length - s.next_offset));
    data_request(3, s.next_offset, count, host_seq);
  };
  const auto on_data = [&](std::span<const uint8_t> payload, uint16_t host_seq) {
    if (!s.asked || payload.empty()) return;
    const size_t n = std::min<size_t>(payload.size() - 1, s.asked_count);
    const uint64_t end = uint64_t{s.asked_offset} + n;
    const uint64_t keep = model_.ota->flash_file ? end : std::min(end, kInspectedBytes);
    if (s.asked_offset < keep) {
      if (s.image.size() < keep) s.image.resize(keep);
      std::copy_n(payload.begin() + 1, keep - s.asked_offset, s.image.begin() + s.asked_offset);
    }
    if (s.length == 0) {
      // The header came: the image's length decides the rest.
      s.length = s.image.size() >= 24 ? get32(s.image, 20) : 0;
      if (s.length < 1024 || s.length > (64u << 20)) {
        s.length = end;  // nothing of it counts as received
        finish_image(host_seq);
        return;
      }
      s.received.add(0, std::min<uint64_t>(n, s.length));
      s.next_offset = static_cast<uint32_t>(std::min<uint64_t>(n, s.length));
      if (fire("overrun")) {
        data_request(3, static_cast<uint32_t>(s.length - 10), 11, host_seq);
        return;
      }
    } else {
      s.received.add(s.asked_offset, std::min(end, s.length));
      s.next_offset = static_cast<uint32_t>(std::max<uint64_t>(s.next_offset, end));
    }
    if (s.next_offset >= s.length / 2 && fire("disconnect")) {
      ::close(master_);
      closed_ = true;
      return;
    }
    next_request(host_seq);
  };
  const auto on_frame = [&](uint8_t command, std::span<const uint8_t> payload, uint16_t host_seq) {
    if (s.last_seq && *s.last_seq == host_seq && !s.last_reply.empty()) {
      // A repeated frame gets its reply again; the line's faults hit the copy too.
      Bytes again = garbage(s.last_reply[1]);
      const Bytes copy = damaged(s.last_reply);
      again.insert(again.end(), copy.begin(), copy.end());
      send(again);
      return;
    }
    if (s.verdict_sent) return;  // the session is over
    switch (command) {
      case 1: {
        Bytes answer;
        put_tlv32(answer, 127, model_.ota->result_code);
        reply(1, answer, host_seq);
        break;
      }
      case 2:
        reply(2, {}, host_seq);
        break;
      case 9:
        s.verdict_sent = false;
        s.image.clear();
        s.received.clear();
        s.length = 0;
        s.next_offset = 0;
        if (fire("unknownCommand")) data_request(0x55, 0, 1024, host_seq);
        else if (fire("wrapRequest")) data_request(3, 0x10, 0xFFFFFFF8u, host_seq);
        else data_request(3, 0, 1024, host_seq);
        break;
      case 4:
        on_data(payload, host_seq);
        break;
      default:
        break;
    }
  };
  const auto on_line = [&](std::string command) {
    while (!command.empty() && std::isspace(static_cast<unsigned char>(command.back()))) command.pop_back();
    while (!command.empty() && std::isspace(static_cast<unsigned char>(command.front()))) command.erase(command.begin());
    if (command == "app fwver" && model_.fwver) {
      std::string answer = "FWVER";
      if (s.version_name) answer += " name=" + *s.version_name;
      if (model_.fwver->board) answer += " board=" + *model_.fwver->board;
      if (model_.fwver->sn) answer += " sn=" + *model_.fwver->sn;
      send(text(answer + "\r\n"));
    } else if (command == "dbg console_ota" && model_.ota) {
      if (fire("noOtaReady")) return;
      if (fire("backendFail")) {
        send(text("CONSOLE_OTA_READY\r\n"));
        after(50, [&] { send(text("ota: backend arm failed\r\nCOTA_ARMFAIL\r\n")); });
        return;
      }
      send(text("CONSOLE_OTA_READY\r\nCOTA_WAIT\r\n"));
      s.mode = Mode::LinkWait;
      s.link_bytes.clear();
    }
  };
  const auto on_bytes = [&](std::span<const uint8_t> in) {
    switch (s.mode) {
      case Mode::Silent:
      case Mode::Installing:
        return;
      case Mode::Console:
        for (uint8_t b : in) {
          if (b == 0x03) s.line.clear();
          else if (b == '\r' || b == '\n') {
            if (!s.line.empty()) on_line(std::exchange(s.line, {}));
          } else if (s.line.size() < 256) s.line.push_back(static_cast<char>(b));
        }
        return;
      case Mode::LinkWait:
        s.link_bytes.insert(s.link_bytes.end(), in.begin(), in.end());
        if (std::count(s.link_bytes.begin(), s.link_bytes.end(), uint8_t{0x09}) >= 10) {
          s.link_bytes.clear();
          if (fire("noPreambleOk")) return;
          send(text("OK"));
          s.mode = Mode::BaudWait;
        }
        return;
      case Mode::BaudWait: {
        s.link_bytes.insert(s.link_bytes.end(), in.begin(), in.end());
        const Bytes expect{0x62, 0x3D, 0xC0, 0xC6, 0x2D, 0x00};
        auto at = std::search(s.link_bytes.begin(), s.link_bytes.end(), expect.begin(), expect.end());
        if (at == s.link_bytes.end() || s.link_bytes.end() - at < 8) return;
        const uint16_t crc = static_cast<uint16_t>(at[6] | (at[7] << 8));
        s.link_bytes.clear();
        if (crc != device_crc(expect.data(), expect.size()) || fire("noBaudOk")) return;
        send(text("OK"));
        after(20, [&, engine_fails = fire("engineFail")] {
          send(text(engine_fails ? "\r\nota: engine init failed COTA_INITFAIL\r\n" : "\r\nCOTA_READY\r\n"));
          if (!engine_fails) s.mode = Mode::Frames;
        });
        s.mode = Mode::Installing;  // nothing is taken until the engine has spoken
        return;
      }
      case Mode::Frames: {
        s.frame_bytes.insert(s.frame_bytes.end(), in.begin(), in.end());
        size_t at = 0;
        Bytes& b = s.frame_bytes;
        while (at < b.size()) {
          if (b[at] != 0x09) {
            ++at;
            continue;
          }
          if (b.size() - at < 5) break;
          const size_t n = b[at + 3] | (b[at + 4] << 8);
          if (b[at + 2] != 0x80) {
            ++at;
            continue;
          }
          if (b.size() - at < n + 9) break;
          const uint16_t crc = static_cast<uint16_t>(b[at + 7 + n] | (b[at + 8 + n] << 8));
          if (crc != device_crc(&b[at], n + 7)) {
            ++at;
            continue;
          }
          const uint8_t command = b[at + 1];
          // Read in place: nothing below touches the receive buffer.
          const std::span<const uint8_t> payload(b.data() + at + 5, n);
          const uint16_t seq = static_cast<uint16_t>(b[at + 5 + n] | (b[at + 6 + n] << 8));
          at += n + 9;
          on_frame(command, payload, seq);
          if (closed_) return;
        }
        b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return;
      }
    }
  };

  Bytes buffer(65536);
  while (!stop_ && !closed_) {
    const auto now = Clock::now();
    note_host();
    // Timed outputs that are due, in order.
    for (size_t i = 0; i < s.timers.size();) {
      if (s.timers[i].first <= now) {
        auto what = std::move(s.timers[i].second);
        s.timers.erase(s.timers.begin() + static_cast<std::ptrdiff_t>(i));
        what();
        i = 0;
      } else {
        ++i;
      }
    }
    if (s.mode == Mode::Console && !model_.log.empty() && now >= s.next_log) {
      send(text(model_.log));
      s.next_log = now + std::chrono::milliseconds(std::max(1, model_.log_interval_ms));
    }
    // What the host wrote is taken off the pseudo-terminal at once and handed
    // on when the line would have carried it.
    if (!s.inbox.empty() && s.inbox.front().first <= Clock::now()) {
      Bytes piece = std::move(s.inbox.front().second);
      s.inbox.erase(s.inbox.begin());
      on_bytes(piece);
      continue;
    }
    pollfd p{master_, POLLIN, 0};
    // Wake for new input, or exactly when the next piece on the line arrives.
    auto wait = std::chrono::nanoseconds(std::chrono::milliseconds(2));
    if (!s.inbox.empty()) wait = std::min(wait, std::max(std::chrono::nanoseconds(0),
                                                         std::chrono::nanoseconds(s.inbox.front().first - Clock::now())));
    const timespec until{0, static_cast<long>(wait.count())};
    ::ppoll(&p, 1, &until, nullptr);
    if (p.revents & POLLHUP) {
      // Nobody holds the port; what the host left unread is gone with it.
      s.line.clear();
      s.inbox.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (!(p.revents & POLLIN)) continue;
    const ssize_t n = ::read(master_, buffer.data(), buffer.size());
    if (n <= 0) continue;
    if (!s.in_line.shaped()) {
      on_bytes(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
      continue;
    }
    s.inbox.emplace_back(s.in_line.arrival(static_cast<size_t>(n)), Bytes(buffer.begin(), buffer.begin() + n));
  }
}

void SerialOpenGate::arrive(size_t index) {
  std::lock_guard lock(mutex_);
  held_.insert(index);
  if (held_.size() >= consoles_) changed_.notify_all();
}

void SerialOpenGate::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, bound_, [&] { return held_.size() >= consoles_; });
}

void SimSerialPorts::set_consoles(std::vector<std::shared_ptr<SerialConsole>> consoles) {
  std::lock_guard lock(mutex_);
  consoles_ = std::move(consoles);
}

std::vector<std::shared_ptr<SerialConsole>> SimSerialPorts::consoles() {
  std::lock_guard lock(mutex_);
  return consoles_;
}

Result<std::vector<platform::SerialPortInfo>> SimSerialPorts::list() {
  std::lock_guard lock(mutex_);
  std::vector<platform::SerialPortInfo> ports;
  for (const auto& console : consoles_) ports.push_back(console->info());
  return ports;
}

Result<std::unique_ptr<platform::SerialPort>> SimSerialPorts::open(const std::string& name,
                                                                   std::chrono::milliseconds read_timeout) {
  return platform::open_terminal_port(name, read_timeout);
}

std::shared_ptr<SimSerialPorts> install_process_serial_ports() {
  static const std::shared_ptr<SimSerialPorts> ports = [] {
    auto made = std::make_shared<SimSerialPorts>();
    (void)platform::set_serial_ports(made);
    return made;
  }();
  return ports;
}

void remove_links_at_exit(const std::vector<std::filesystem::path>& links) {
  if (links.empty()) return;
  int fds[2];
  if (::pipe(fds) != 0) return;
  std::vector<std::string> paths;
  for (const auto& link : links) paths.push_back(link.string());
  const pid_t child = ::fork();
  if (child == 0) {
    // Holds only the read end: it sees end-of-file when the parent is gone.
    for (int fd = 0; fd < 1024; ++fd) {
      if (fd != fds[0]) ::close(fd);
    }
    char byte;
    ssize_t got;
    do {
      got = ::read(fds[0], &byte, 1);
    } while (got > 0 || (got < 0 && errno == EINTR));
    for (const auto& path : paths) ::unlink(path.c_str());
    ::_exit(0);
  }
  ::close(fds[0]);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);  // kept open, never written, for the life of the process
}

}  // namespace dz::sim
