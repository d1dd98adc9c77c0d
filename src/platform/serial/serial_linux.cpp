// Serial ports on Linux: termios for the line, sysfs for the list.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>

#include "common/clock.hpp"
#include "common/os_error.hpp"
#include "platform/serial/serial.hpp"
#include "platform/serial/serial_drain.hpp"

namespace dz::platform {
namespace {

namespace fs = std::filesystem;

// Opens terminal devices as raw lines and lists the ttys that count as serial ports. Opening locks
// and configures a descriptor, then hands it to a port object that owns it; because it is
// non-blocking, reads, writes and flushes do their waiting in bounded polls. Listing sorts the
// names under sysfs class/tty and classifies each by its device and that device's parents. The
// process-wide backend sits behind a mutex and can be replaced only until it is first handed out.
constexpr auto kWriteStall = kSerialWriteStall;

class TerminalPort final : public SerialPort {
 public:
  TerminalPort(int fd, std::chrono::milliseconds read_timeout) : fd_(fd), read_timeout_(read_timeout) {}
  ~TerminalPort() override {
    // A pseudo-terminal keeps the exclusive flag while its master lives, so
    // it is cleared before the descriptor goes.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }

  Result<size_t> read(std::span<uint8_t> buffer) override {
    if (buffer.empty()) return size_t{0};
    // Input that is already there is taken at once; only an empty line is
    // waited on (a frame's pieces are read right after one another).
    if (auto got = read_once(buffer); !got || *got > 0) return got;
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, timeout_ms());
    // An interrupted wait is not resumed: it reads as 0 bytes, so a read may return before its
    // time-out.
    if (n < 0) return errno == EINTR ? Result<size_t>(size_t{0}) : Err(os_error_text(errno));
    if (n == 0) return size_t{0};
    return read_once(buffer);
  }

  Status write(std::span<const uint8_t> bytes) override {
    auto stalled_since = SteadyClock::now();
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes = bytes.subspan(static_cast<size_t>(n));
        // Progress restarts the clock, so the limit applies to a stall and not to the whole write;
        // a long buffer may take far longer than 30 ms while bytes keep leaving.
        stalled_since = SteadyClock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return Err(os_error_text(errno));
      const auto waited = SteadyClock::now() - stalled_since;
      if (waited >= kWriteStall) return Err(kSerialWriteTimedOut);
      pollfd p{fd_, POLLOUT, 0};
      // Rounded up so that a last fraction does not become a poll of 0 ms and a busy loop: after
      // 29.4 ms, the 0.6 ms left becomes 1.
      const int left = static_cast<int>(std::chrono::ceil<Millis>(kWriteStall - waited).count());
      if (::poll(&p, 1, left) < 0 && errno != EINTR) return Err(os_error_text(errno));
      // After an interrupted poll revents still holds its initial 0, so the loop simply tries the
      // write again.
      if (p.revents & (POLLERR | POLLNVAL)) return Err(os_error_text(EIO));
    }
    return {};
  }

  Status flush() override {
    // The output queue is polled rather than waited on with tcdrain, which
    // has no bound when the line stops taking data.
    return drain_output_queue(
        [this]() -> Result<size_t> {
          int queued = 0;
          if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return Err(os_error_text(errno));
          // A negative count would turn into a huge size_t and look like a queue that never
          // empties.
          return static_cast<size_t>(std::max(queued, 0));
        },
        kWriteStall);
  }

 private:
  // What the line holds now, at most buffer.size() bytes; 0 for nothing.
  Result<size_t> read_once(std::span<uint8_t> buffer) {
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got > 0) return static_cast<size_t>(got);
    // An empty line, an interrupted call and end of file after a hang-up all come out as 0;
    // callers cannot tell them apart.
    if (got == 0 || errno == EAGAIN || errno == EINTR) return size_t{0};
    return Err(os_error_text(errno));
  }

  // A negative time-out would make poll wait without end, so it is raised to 0.
  int timeout_ms() const { return static_cast<int>(std::max<int64_t>(0, read_timeout_.count())); }

  int fd_;
  std::chrono::milliseconds read_timeout_;
};

// Reads the first line only. A file that cannot be opened gives nullopt, while an empty one gives
// an empty string.
std::optional<std::string> read_attribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string text;
  std::getline(in, text);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::optional<uint16_t> read_hex16(const fs::path& file) {
  auto text = read_attribute(file);
  if (!text || text->empty()) return std::nullopt;
  try {
    size_t used = 0;
    const unsigned long value = std::stoul(*text, &used, 16);
    // stoul stops at the first character that is not a hex digit, so the whole text must have been
    // used: "10c4" gives 0x10c4, but "10c4x" uses 4 of 5 characters and is refused. Text without
    // digits throws and ends in the handler below.
    if (used != text->size() || value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string subsystem_of(const fs::path& device) {
  std::error_code ec;
  // The link points at the subsystem's directory, whose last component is the name: a target
  // ending in bus/pci gives "pci". Without a link the result is empty and matches no kind.
  const fs::path target = fs::read_symlink(device / "subsystem", ec);
  return ec ? std::string() : target.filename().string();
}

// Names in the order a person counts them: ttyS2 before ttyS10.
bool natural_less(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      const std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
      // For a run of zeros find_first_not_of gives npos; the min turns that into the length, so
      // substr returns an empty string instead of throwing.
      const auto trim = [](const std::string& s) { return s.substr(std::min(s.find_first_not_of('0'), s.size())); };
      const std::string ta = trim(na), tb = trim(nb);
      // Without leading zeros the longer run is the larger number, so nothing is converted and
      // nothing can overflow. For ttyS2 and ttyS10 the runs "2" and "10" have lengths 1 and 2,
      // which puts ttyS2 first.
      if (ta.size() != tb.size()) return ta.size() < tb.size();
      if (ta != tb) return ta < tb;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // All compared parts were equal, so the name with less left, a prefix of the other, comes first.
  return a.size() - i < b.size() - j;
}

// What kind of port a tty with a device behind it is, or nothing for one that
// is not a serial port.
std::optional<SerialPortInfo> describe_tty(const fs::path& tty_dir, const std::string& name,
                                           const fs::path& dev_root) {
  SerialPortInfo info;
  info.name = (dev_root / name).string();
  // Decided by name before the device lookup, which would drop an rfcomm tty that has no device
  // link.
  if (name.starts_with("rfcomm")) {
    info.type = SerialPortType::Bluetooth;
    return info;
  }
  std::error_code ec;
  // The link is resolved to its real path because the loop below climbs by parent_path; from the
  // link itself it would climb the class directory instead of the device tree.
  const fs::path device = fs::canonical(tty_dir / "device", ec);
  if (ec) return std::nullopt;  // virtual consoles, pseudo-terminals, the console
  // Serial-core ports report their UART type; 0 is a port without hardware.
  if (auto type = read_attribute(tty_dir / "type"); type && *type == "0") return std::nullopt;
  // The USB ids sit on the USB device, above the interface the tty hangs from. For
  // .../1-1/1-1:1.0/ttyUSB0 they are found at 1-1 after two steps up. The nearest directory with
  // both ids wins, so a hub further up is not reported.
  for (fs::path dir = device; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    auto vid = read_hex16(dir / "idVendor");
    auto pid = read_hex16(dir / "idProduct");
    if (vid && pid) {
      info.type = SerialPortType::Usb;
      info.vendor_id = *vid;
      info.product_id = *pid;
      info.product = read_attribute(dir / "product");
      return info;
    }
    const std::string subsystem = subsystem_of(dir);
    if (subsystem == "bluetooth") {
      info.type = SerialPortType::Bluetooth;
      return info;
    }
  }
  // Only the device's own subsystem makes a port PCI; a PCI parent higher up does not count.
  info.type = subsystem_of(device) == "pci" ? SerialPortType::Pci : SerialPortType::Other;
  return info;
}

class LinuxSerialPorts final : public SerialPorts {
 public:
  Result<std::vector<SerialPortInfo>> list() override { return list_sysfs_serial_ports("/sys", "/dev"); }
  Result<std::unique_ptr<SerialPort>> open(const std::string& name, std::chrono::milliseconds read_timeout) override {
    return open_terminal_port(name, read_timeout);
  }
};

}  // namespace

Result<std::unique_ptr<SerialPort>> open_terminal_port(const std::string& path, std::chrono::milliseconds read_timeout) {
  // O_NONBLOCK also keeps the open itself from waiting for a carrier signal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Err(os_error_text(errno));
  // The error number comes in as an argument, read before close() can overwrite errno.
  auto fail = [fd](int error_number) {
    ::close(fd);
    return Err(os_error_text(error_number));
  };
  termios settings{};
  // Doubles as the terminal test: a regular file or a pipe fails here with ENOTTY, before anything
  // is locked or changed.
  if (::tcgetattr(fd, &settings) != 0) return fail(errno);
  // Root passes TIOCEXCL, so the lock is what keeps a second user out.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(errno);
  // From here on the exclusive flag is set, so a failure has to clear it as well as close the
  // descriptor.
  auto fail_shared = [fd](int error_number) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return Err(os_error_text(error_number));
  };
  ::cfmakeraw(&settings);
  settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With both at 0 a read returns at once with whatever is there, which leaves the waiting to
  // poll.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (::cfsetispeed(&settings, B3000000) != 0 || ::cfsetospeed(&settings, B3000000) != 0) return fail_shared(errno);
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return fail_shared(errno);
  return std::unique_ptr<SerialPort>(std::make_unique<TerminalPort>(fd, read_timeout));
}

std::vector<SerialPortInfo> list_sysfs_serial_ports(const fs::path& sysfs_root, const fs::path& dev_root) {
  const fs::path class_dir = sysfs_root / "class" / "tty";
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads keep this from throwing: a missing directory gives an empty list, and
  // an error part way ends the walk with the names found so far.
  for (fs::directory_iterator it(class_dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(), natural_less);
  std::vector<SerialPortInfo> ports;
  for (const auto& name : names) {
    if (auto info = describe_tty(class_dir / name, name, dev_root)) ports.push_back(std::move(*info));
  }
  return ports;
}

std::shared_ptr<SerialPorts> linux_serial_ports() {
  static const std::shared_ptr<SerialPorts> ports = std::make_shared<LinuxSerialPorts>();
  return ports;
}

namespace {

// The mutex guards both other fields. Once handed_out is true, chosen no longer changes.
struct BackendState {
  std::mutex mutex;
  std::shared_ptr<SerialPorts> chosen;
  bool handed_out = false;
};

BackendState& backend_state() {
  // Leaking it keeps references from serial_ports() valid even while static objects are being
  // destroyed at exit.
  static BackendState* s = new BackendState();  // process-wide, never released
  return *s;
}

}  // namespace

Status set_serial_ports(std::shared_ptr<SerialPorts> ports) {
  if (!ports) return Err("serial backend missing");
  auto& s = backend_state();
  std::lock_guard lock(s.mutex);
  if (s.handed_out) {
    if (s.chosen == ports) return {};
    return Err("serial backend already in use");
  }
  s.chosen = std::move(ports);
  return {};
}

SerialPorts& serial_ports() {
  auto& s = backend_state();
  std::lock_guard lock(s.mutex);
  if (!s.chosen) s.chosen = linux_serial_ports();
  // Callers now hold a bare reference; replacing the pointer later could destroy the object under
  // them.
  s.handed_out = true;
  return *s.chosen;
}

}  // namespace dz::platform
