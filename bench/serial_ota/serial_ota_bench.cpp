// The serial upgrade's payload rate (bytesSent / elapsedSecs) to a simulated
// console over a pseudo-terminal, as a ratio to the raw rate of the same bytes
// through the same kind of pair written in 16 KiB pieces without framing or
// replies. Raw and upgrade runs alternate; the median of the pairs' ratios is
// reported for an unshaped link (4 MiB) and for one shaped to 300,000 B/s
// both ways (1 MiB), with every pair and the load average before and after,
// since other work on the machine moves the raw rate most.
//   dz_serial_ota_bench [pairs]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/serial/serial.hpp"
#include "serial_ota/serial_upgrade.hpp"
#include "sim/serial_console.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> make_image(uint32_t length) {
  std::vector<uint8_t> image(length);
  for (uint32_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  image[0] = 'A', image[1] = 'O', image[2] = 'T', image[3] = 'A';
  for (int i = 0; i < 4; ++i) image[20 + i] = static_cast<uint8_t>(length >> (8 * i));
  return image;
}

// The raw rate: the bytes written to the slave in 16 KiB pieces through the
// product's own port, read on the master as the console reads (same shaping).
double raw_rate(const std::vector<uint8_t>& bytes, uint64_t byte_rate) {
  termios raw{};
  ::cfmakeraw(&raw);
  int master = -1, slave = -1;
  char name[128];
  if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
    std::perror("openpty");
    std::exit(1);
  }
  ::close(slave);
  auto port = dz::platform::open_terminal_port(name, std::chrono::milliseconds(30));
  if (!port) {
    std::fprintf(stderr, "open %s: %s\n", name, port.error().c_str());
    std::exit(1);
  }
  Clock::time_point done;
  std::thread reader([&] {
    // As the console does: bytes are taken off the pseudo-terminal at once
    // and have arrived when the line would have carried them.
    dz::sim::LineRate line(byte_rate);
    std::vector<uint8_t> buffer(65536);
    size_t got = 0;
    Clock::time_point last_arrival = Clock::now();
    while (got < bytes.size()) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(master, buffer.data(), buffer.size());
      if (n <= 0) continue;
      got += static_cast<size_t>(n);
      last_arrival = line.arrival(static_cast<size_t>(n));
    }
    std::this_thread::sleep_until(last_arrival);
    done = std::max(Clock::now(), last_arrival);
  });
  const auto start = Clock::now();
  for (size_t at = 0; at < bytes.size(); at += 16384) {
    const size_t n = std::min<size_t>(16384, bytes.size() - at);
    if (auto written = (*port)->write(std::span<const uint8_t>(bytes).subspan(at, n)); !written) {
      std::fprintf(stderr, "raw write failed: %s\n", written.error().c_str());
      std::exit(1);
    }
  }
  reader.join();
  port->reset();
  ::close(master);
  return static_cast<double>(bytes.size()) / std::chrono::duration<double>(done - start).count();
}

double ota_rate(const fs::path& firmware, uint64_t byte_rate, const std::shared_ptr<dz::sim::SimSerialPorts>& ports) {
  dz::sim::SerialConsoleModel model;
  model.log = "vsync 60\r\n";
  model.log_interval_ms = 20;
  model.fwver = dz::sim::SerialFwverModel{"2.1.0", "rx_lrq52_main", "ab12cd"};
  model.ota = dz::sim::SerialOtaModel{};
  model.ota->request_size = 16384;
  model.ota->byte_rate = byte_rate;
  model.ota->install_ms = 10;
  auto console = std::make_shared<dz::sim::SerialConsole>(model);
  ports->set_consoles({console});
  auto timings = dz::serial_ota::Timings{}.scaled(0.05);
  timings.read_timeout = dz::serial_ota::Ms(30);  // the port's own setting
  auto result = dz::serial_ota::run_serial_ota(nullptr, std::nullopt, console->port_name(), firmware.string(), timings);
  ports->set_consoles({});
  if (!result) {
    std::fprintf(stderr, "upgrade failed: %s\n", result.error().c_str());
    std::exit(1);
  }
  return static_cast<double>(result->bytesSent) / result->elapsedSecs;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void run_case(const char* name, uint32_t length, uint64_t byte_rate, int pairs, const fs::path& dir,
              const std::shared_ptr<dz::sim::SimSerialPorts>& ports) {
  const auto image = make_image(length);
  const fs::path firmware = dir / "bench.bin";
  std::ofstream(firmware, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  std::vector<double> ratios, raws, otas;
  for (int i = 0; i < pairs; ++i) {
    const double raw = raw_rate(image, byte_rate);
    const double ota = ota_rate(firmware, byte_rate, ports);
    raws.push_back(raw);
    otas.push_back(ota);
    ratios.push_back(ota / raw);
  }
  std::printf("%s: raw %.1f KB/s, upgrade %.1f KB/s, ratio %.3f (median of %d pairs)\n", name, median(raws) / 1024,
              median(otas) / 1024, median(ratios), pairs);
  // Each pair, so that a run on a busy machine can be judged.
  for (int i = 0; i < pairs; ++i) {
    std::printf("  pair %d: raw %.1f KB/s, upgrade %.1f KB/s, ratio %.3f\n", i + 1, raws[i] / 1024, otas[i] / 1024,
                ratios[i]);
  }
}

void print_load(const char* when) {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto ports = dz::sim::install_process_serial_ports();
  std::string pattern = (fs::temp_directory_path() / "dz_serial_bench_XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  print_load("before");
  run_case("unshaped, 16 KiB requests, 4 MiB", 4u << 20, 0, pairs, dir, ports);
  run_case("300000 B/s both ways, 16 KiB requests, 1 MiB", 1u << 20, 300000, pairs, dir, ports);
  print_load("after");
  fs::remove_all(dir);
  return 0;
}
