// The sysfs port list on a fake tree, and termios lines on pseudo-terminals.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "platform/serial/serial.hpp"
#include "platform/serial/serial_drain.hpp"

namespace dz::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tests the serial code without hardware. A temporary directory plays the part of sysfs for the
// port list, and pseudo-terminals play the ports, with the test holding the master side as the far
// end. The drain is fed scripted queue readings instead of a line, and the backend test works on
// the real process-wide state. Tests that make a scratch directory remove it as their last step.
fs::path scratch_dir() {
  std::string pattern = (fs::temp_directory_path() / "dz_serial_XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

// One tty of the fake tree: class/tty/<name> -> devices/<device_dir>/tty/<name>,
// with a device link when device_dir is given.
void add_tty(const fs::path& root, const std::string& name, const std::string& device_dir,
             std::optional<std::string> uart_type = std::nullopt) {
  // An empty device_dir puts the tty under devices/virtual and leaves out the device link, and
  // that missing link is what makes the list skip a tty that is not rfcomm.
  const fs::path node = root / "devices" / (device_dir.empty() ? "virtual" : device_dir) / "tty" / name;
  fs::create_directories(node);
  fs::create_directories(root / "class" / "tty");
  fs::create_symlink(node, root / "class" / "tty" / name);
  if (!device_dir.empty()) fs::create_symlink(root / "devices" / device_dir, node / "device");
  if (uart_type) write_file(node / "type", *uart_type);
}

// Call this after add_tty, which creates the device directory the link is placed in. Only the last
// component of the link's target matters to the list.
void set_subsystem(const fs::path& root, const std::string& device_dir, const std::string& subsystem) {
  fs::create_directories(root / "bus" / subsystem);
  fs::create_symlink(root / "bus" / subsystem, root / "devices" / device_dir / "subsystem");
}

TEST(SerialPortList, ListsSerialPortsByKindAndSkipsTheRest) {
  const fs::path root = scratch_dir();
  // USB serial adapter: the tty's device is the usb-serial port below the interface.
  write_file(root / "devices/pci0000:00/usb1/1-1/idVendor", "10c4");
  // The ids lie two levels above the tty's device, so the list has to climb to find them. No
  // product file is written here, so the product must stay nullopt.
  write_file(root / "devices/pci0000:00/usb1/1-1/idProduct", "ea60");
  add_tty(root, "ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0");
  set_subsystem(root, "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial");
  // ACM with a product text.
  write_file(root / "devices/pci0000:00/usb1/1-2/idVendor", "0abc");
  write_file(root / "devices/pci0000:00/usb1/1-2/idProduct", "00ef");
  write_file(root / "devices/pci0000:00/usb1/1-2/product", "RQ52 RX");
  add_tty(root, "ttyACM0", "pci0000:00/usb1/1-2/1-2:1.0");
  // On-board UARTs: one that exists, one without hardware; a PCI card.
  add_tty(root, "ttyS0", "pnp0/00:04", "4");
  // UART type 0 marks a port without hardware, so ttyS1 must be absent from the expected list
  // although it has a device link.
  add_tty(root, "ttyS1", "platform/serial8250", "0");
  // Its name checks the numeric order: plain text order would put ttyS10 before ttyS2.
  add_tty(root, "ttyS10", "pci0000:00/0000:03:00.0", "4");
  set_subsystem(root, "pci0000:00/0000:03:00.0", "pci");
  add_tty(root, "ttyS2", "platform/serial8250:2", "4");
  // Bluetooth, virtual consoles and pseudo-terminals.
  add_tty(root, "rfcomm0", "");
  // These three have no device link, just like rfcomm0, but only rfcomm0 is accepted by its name.
  add_tty(root, "tty1", "");
  add_tty(root, "ptmx", "");
  add_tty(root, "console", "");

  const auto ports = list_sysfs_serial_ports(root, "/dev");
  struct Expect {
    std::string name;
    SerialPortType type;
    uint16_t vid, pid;
    std::optional<std::string> product;
  };
  const std::vector<Expect> expected{
      {"/dev/rfcomm0", SerialPortType::Bluetooth, 0, 0, std::nullopt},
      {"/dev/ttyACM0", SerialPortType::Usb, 0x0abc, 0x00ef, "RQ52 RX"},
      {"/dev/ttyS0", SerialPortType::Other, 0, 0, std::nullopt},
      {"/dev/ttyS2", SerialPortType::Other, 0, 0, std::nullopt},
      {"/dev/ttyS10", SerialPortType::Pci, 0, 0, std::nullopt},
      {"/dev/ttyUSB0", SerialPortType::Usb, 0x10c4, 0xea60, std::nullopt},
  };
  ASSERT_EQ(ports.size(), expected.size());
  // Compared index by index, so the order is tested too: 'r' sorts before 't', and after "tty"
  // come 'A', 'S' and 'U'.
  for (size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(ports[i].name, expected[i].name);
    EXPECT_EQ(ports[i].type, expected[i].type);
    EXPECT_EQ(ports[i].vendor_id, expected[i].vid);
    EXPECT_EQ(ports[i].product_id, expected[i].pid);
    EXPECT_EQ(ports[i].product, expected[i].product);
  }
  // A tree without class/tty gives an empty list, not an exception.
  EXPECT_TRUE(list_sysfs_serial_ports(root / "missing", "/dev").empty());
  fs::remove_all(root);
}

// Owns the master side and keeps only the path of the slave. The slave descriptor from openpty is
// closed at once, so the port under test opens the line by name as it would a real device.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    int slave_fd = -1;
    char name[128];
    if (::openpty(&master, &slave_fd, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    slave = name;
    ::close(slave_fd);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
  }
};

TEST(TerminalPort, OpensRaw8N1At3MBaudAndMovesBytesBothWays) {
  Pty pty;
  auto port = open_terminal_port(pty.slave, 30ms);
  ASSERT_TRUE(port) << port.error();

  const int probe = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
  termios t{};
  // Terminal settings belong to the line and not to a descriptor, so this second descriptor shows
  // what the port has set.
  ASSERT_EQ(::tcgetattr(probe, &t), 0);
  ::close(probe);
  EXPECT_EQ(cfgetospeed(&t), B3000000);
  EXPECT_EQ(cfgetispeed(&t), B3000000);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  // Fewer bytes than the line buffers, so the write never waits on the
  // reader: a write stalled for the port's 30 ms fails by design, and a busy
  // machine can leave the reader thread unscheduled that long. A peer that
  // stops reading has its own test below.
  std::vector<uint8_t> bytes(3000);
  // As 7 is odd, i * 7 modulo 256 passes through all 256 byte values before it repeats. Control
  // characters therefore cross the line too, and output processing or a lost byte would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  // A reader on the master side takes the bytes while the port writes them.
  std::vector<uint8_t> got;
  std::thread reader([&] {
    uint8_t buffer[4096];
    // The master may deliver the data in pieces, so the thread collects until the full count is
    // there or the read fails.
    while (got.size() < bytes.size()) {
      const ssize_t n = ::read(pty.master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
  });
  ASSERT_TRUE((*port)->write(bytes)) << "write";
  // The reader thread fills `got` without a lock, so it must have ended before the comparison.
  reader.join();
  EXPECT_EQ(got, bytes);

  // Tab, carriage return and newline are bytes a terminal in its usual mode may translate or act
  // on; a raw line has to pass them unchanged.
  ASSERT_EQ(::write(pty.master, "\x09\r\nOK", 5), 5);
  uint8_t in[512];
  std::vector<uint8_t> echoed;
  // The five bytes may come in several reads. The cap of 100 rounds, at up to 30 ms each, ends the
  // test after about 3 seconds if some never come.
  for (int i = 0; i < 100 && echoed.size() < 5; ++i) {
    auto n = (*port)->read(in);
    ASSERT_TRUE(n);
    echoed.insert(echoed.end(), in, in + *n);
  }
  EXPECT_EQ(echoed, (std::vector<uint8_t>{0x09, '\r', '\n', 'O', 'K'}));
  // Nothing more was sent, so this read runs out its 30 ms and reports 0 bytes as a success.
  auto quiet = (*port)->read(in);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(*quiet, 0u);
  EXPECT_TRUE((*port)->flush());
}

TEST(TerminalPort, AReadOnAnEmptyLineTakesWhatArrivesWithinItsTimeOut) {
  Pty pty;
  // The time-out is far longer than the 20 ms delay below, so it is the arriving data that ends
  // the read.
  auto port = open_terminal_port(pty.slave, 10s);
  ASSERT_TRUE(port) << port.error();
  std::thread late([&] {
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(::write(pty.master, "COTA_READY", 10), 10);
  });
  uint8_t in[64];
  auto n = (*port)->read(in);  // finds nothing at first, then waits
  late.join();
  ASSERT_TRUE(n) << n.error();
  EXPECT_GT(*n, 0u);
  // One read may return just the first part of the text, so only that many characters are
  // compared: 4 bytes must be "COTA".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(in), *n), std::string("COTA_READY").substr(0, *n));
}

TEST(TerminalPort, AHeldPortIsRefusedAndFreedOnClose) {
  Pty pty;
  auto first = open_terminal_port(pty.slave, 30ms);
  ASSERT_TRUE(first) << first.error();
  // Also as root, whom TIOCEXCL lets through.
  auto second = open_terminal_port(pty.slave, 30ms);
  ASSERT_FALSE(second);
  // The text is the same whether the open itself reports EBUSY or, for root, the failed flock is
  // turned into EBUSY.
  EXPECT_EQ(second.error(), "Device or resource busy (os error 16)");
  // Destroying the port clears the exclusive flag and closes the descriptor, which also drops the
  // flock.
  first->reset();
  auto again = open_terminal_port(pty.slave, 30ms);
  EXPECT_TRUE(again) << again.error();
}

TEST(TerminalPort, RefusesWhatIsNotATerminal) {
  const fs::path dir = scratch_dir();
  write_file(dir / "firmware.bin", "AOTA");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // With O_RDWR and O_NONBLOCK Linux opens even a fifo without a peer, so all three paths open and
  // are refused only by the terminal check, hence the shared error text.
  for (const fs::path& path : {dir / "firmware.bin", dir / "fifo", fs::path("/dev/null")}) {
    auto port = open_terminal_port(path.string(), 30ms);
    ASSERT_FALSE(port) << path;
    EXPECT_EQ(port.error(), "Inappropriate ioctl for device (os error 25)") << path;
  }
  // The refused open must leave the file's content as it was.
  std::ifstream in(dir / "firmware.bin");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "AOTA");
  auto missing = open_terminal_port((dir / "none").string(), 30ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  fs::remove_all(dir);
}

TEST(TerminalPort, AHungUpLineFailsWritesAndReadsNothing) {
  auto pty = std::make_unique<Pty>();
  auto port = open_terminal_port(pty->slave, 30ms);
  ASSERT_TRUE(port) << port.error();
  // Closing the master hangs up the slave side, after which writes to it fail with EIO.
  pty.reset();  // the far end goes away
  const uint8_t bytes[3] = {1, 2, 3};
  auto written = (*port)->write(bytes);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Input/output error (os error 5)");
  uint8_t in[16];
  auto read = (*port)->read(in);
  // A hung-up line may read as end of file or as an error; either is accepted, as long as no bytes
  // are made up.
  EXPECT_TRUE(!read || *read == 0u);
}

TEST(TerminalPort, APeerThatStopsReadingFailsTheWriteAndTheFlushEnds) {
  Pty pty;
  auto port = open_terminal_port(pty.slave, 30ms);
  ASSERT_TRUE(port) << port.error();
  // Nobody reads the master: the line's queue fills and stops taking bytes.
  std::vector<uint8_t> bytes(1 << 20, 0x41);
  // The first part is taken, then the full queue accepts nothing for 30 ms. A buffer of 1 MiB is
  // far more than a pseudo-terminal holds, so the write cannot finish.
  auto written = (*port)->write(bytes);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "write timed out");
  auto flushed = (*port)->flush();
  // How many unread bytes the line reports as queued is left open here; what counts is that the
  // flush returns, either done or timed out.
  EXPECT_TRUE(flushed || flushed.error() == "write timed out") << flushed.error();
}

TEST(SerialDrain, EndsWhenTheQueueEmptiesAndFailsWhenItStopsShrinking) {
  struct Case {
    const char* name;
    std::vector<Result<size_t>> readings;  // the last one repeats
    std::optional<std::string> error;
  };
  // In "drains" the second 2000 is a poll without progress, which is tolerated while it lasts less
  // than the stall time. In "stops part way" the step from 4096 to 1024 restarts the clock once,
  // and the repeated 1024 then runs it out.
  const std::vector<Case> cases{
      {"already empty", {size_t{0}}, std::nullopt},
      {"drains", {size_t{3000}, size_t{2000}, size_t{2000}, size_t{500}, size_t{0}}, std::nullopt},
      {"a bridge that takes nothing", {size_t{4096}}, "write timed out"},
      {"stops part way", {size_t{4096}, size_t{1024}}, "write timed out"},
      {"the queue cannot be read", {size_t{10}, Err("Input/output error (os error 5)")},
       "Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    size_t next = 0;
    auto reader = [&]() -> Result<size_t> {
      // The index stops at the last entry: with two readings, successive calls use 0, 1, 1, 1 and
      // so on, which imitates a queue that stays as it is.
      auto r = c.readings[std::min(next, c.readings.size() - 1)];
      ++next;
      return r;
    };
    auto drained = drain_output_queue(reader, 30ms);
    if (c.error) {
      ASSERT_FALSE(drained) << c.name;
      EXPECT_EQ(drained.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(drained) << c.name << ": " << drained.error();
    }
  }
}

// The choice cannot be undone within a process, so an earlier serial_ports() call in the same run
// would make the first installation here fail.
TEST(SerialBackend, TheFirstUseFixesTheChoice) {
  struct Fake final : SerialPorts {
    Result<std::vector<SerialPortInfo>> list() override { SerialPortInfo info;
      info.name = "fake";
      return std::vector<SerialPortInfo>{info}; }
    Result<std::unique_ptr<SerialPort>> open(const std::string&, std::chrono::milliseconds) override {
      return Err("no");
    }
  };
  auto fake = std::make_shared<Fake>();
  ASSERT_TRUE(set_serial_ports(fake));
  // Installing alone does not fix the choice; this call does, by handing out the reference.
  EXPECT_EQ(serial_ports().list()->front().name, "fake");
  EXPECT_TRUE(set_serial_ports(fake));
  // Backends are compared by pointer, so another object is refused even though its type is the
  // same.
  EXPECT_FALSE(set_serial_ports(std::make_shared<Fake>()));
}

}  // namespace
}  // namespace dz::platform
