#pragma once
// A pseudo-terminal whose master a scripted peer drives, and a serial
// backend that lists the given slaves and opens them through the real termios
// code, for the serial console tests. Included as "support/serial/test_pty.hpp".
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/serial/serial.hpp"

namespace dz::serial_ota::testing {

// The peer gets every piece the host writes and answers with bytes to send.
using Peer = std::function<std::vector<uint8_t>(std::span<const uint8_t> from_host)>;

class ScriptedPty {
 public:
  explicit ScriptedPty(Peer peer) : peer_(std::move(peer)) {
    termios raw{};
    ::cfmakeraw(&raw);
    int slave = -1;
    char name[128];
    if (::openpty(&master_, &slave, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
    slave_ = name;
    ::close(slave);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedPty() {
    stop_ = true;
    thread_.join();
    ::close(master_);
  }
  const std::string& slave() const { return slave_; }
  // Everything the host wrote so far.
  std::vector<uint8_t> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  void send(std::span<const uint8_t> bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::write(master_, bytes.data() + at, bytes.size() - at);
      if (n > 0) at += static_cast<size_t>(n);
      else {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 5);
        if (stop_) return;
      }
    }
  }

 private:
  void run() {
    uint8_t buffer[65536];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0 || (p.revents & POLLHUP)) {
        if (p.revents & POLLHUP) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      const std::span<const uint8_t> piece(buffer, static_cast<size_t>(n));
      {
        std::lock_guard lock(mutex_);
        received_.insert(received_.end(), piece.begin(), piece.end());
      }
      send(peer_(piece));
    }
  }

  Peer peer_;
  int master_ = -1;
  std::string slave_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<uint8_t> received_;
  std::thread thread_;
};

}  // namespace dz::serial_ota::testing
