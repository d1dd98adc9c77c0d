// Raw long-report handles on Linux hidraw: poll() bounds every wait, and the
// hidraw output-report request serves as the fallback write.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/clock.hpp"
#include "platform/hidraw_node_linux.hpp"
#include "platform/raw_hid.hpp"

#ifndef HIDIOCSOUTPUT
// Gives timed reads and writes on hidraw nodes. Opening checks the path, opens it non-blocking,
// checks the descriptor and passes it to a handle that owns and closes it. Reads and writes first
// wait in a shared poll helper and only then make the system call, so the time-out is spent in the
// wait. Failures carry the stage they happened in and a positive errno.
#define HIDIOCSOUTPUT(len) _IOC(_IOC_WRITE | _IOC_READ, 'H', 0x0B, len)
#endif

namespace dz::platform {
namespace {

// Waits for the descriptor to become ready; 0 on time-out, 1 when ready,
// -errno on failure. Interrupted waits resume with the time left.
int wait_ready(int fd, short events, int timeout_ms) {
  // A negative time-out counts as 0, a single look; poll itself would take it as a wait without
  // end.
  auto deadline = Deadline::after_ms(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    pollfd p{fd, events, 0};
    int left = static_cast<int>(deadline.remaining_ms());
    int n = ::poll(&p, 1, left);
    if (n > 0) {
      // poll reports these conditions unasked, and they win over readiness: a hang-up with input
      // still pending gives -ENODEV, not 1.
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return (p.revents & POLLNVAL) ? -EBADF : -ENODEV;
      return 1;
    }
    if (n == 0) return 0;
    if (errno != EINTR) return -errno;
  }
}

class HidrawHandle final : public RawHidHandle {
 public:
  explicit HidrawHandle(int fd) : fd_(fd) {}
  ~HidrawHandle() override { ::close(fd_); }

  std::expected<size_t, RawIoError> write(std::span<const uint8_t> report, int timeout_ms) override {
    int ready = wait_ready(fd_, POLLOUT, timeout_ms);
    if (ready == 0) return std::unexpected(RawIoError{RawIoError::Stage::TimedOut, 0});
    // The helper returns -errno, so the sign is turned back.
    if (ready < 0) return std::unexpected(RawIoError{RawIoError::Stage::Wait, -ready});
    for (;;) {
      ssize_t n = ::write(fd_, report.data(), report.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      return std::unexpected(RawIoError{RawIoError::Stage::Start, errno});
    }
  }

  std::expected<size_t, RawIoError> read(std::span<uint8_t> buffer, int timeout_ms) override {
    int ready = wait_ready(fd_, POLLIN, timeout_ms);
    // Silence is an ordinary result for a read, whereas a write that times out is an error.
    if (ready == 0) return size_t{0};
    if (ready < 0) return std::unexpected(RawIoError{RawIoError::Stage::Wait, -ready});
    for (;;) {
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      // The descriptor is non-blocking, so input that is gone again after the wait counts as
      // nothing arrived.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
      return std::unexpected(RawIoError{RawIoError::Stage::Start, errno});
    }
  }

  std::expected<void, int> set_output_report(std::span<const uint8_t> report) override {
    // The request is declared as both read and write and takes a writable buffer, so the const
    // report is copied. Its length is encoded in the request number itself.
    std::vector<uint8_t> copy(report.begin(), report.end());
    if (::ioctl(fd_, HIDIOCSOUTPUT(copy.size()), copy.data()) < 0) return std::unexpected(errno);
    return {};
  }

 private:
  int fd_;
};

class HidrawRawHid final : public RawHid {
 public:
  std::expected<std::unique_ptr<RawHidHandle>, int> open(const std::string& path) override {
    // Only hidraw character devices are opened (checked before the open and
    // again on the opened descriptor).
    if (int err = check_hidraw_node(path); err != 0) return std::unexpected(err);
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(errno);
    if (int err = check_hidraw_fd(fd); err != 0) {
      ::close(fd);
      return std::unexpected(err);
    }
    return std::unique_ptr<RawHidHandle>(std::make_unique<HidrawHandle>(fd));
  }
};

}  // namespace

std::shared_ptr<RawHid> hidraw_raw_hid() {
  static auto raw = std::make_shared<HidrawRawHid>();
  return raw;
}

}  // namespace dz::platform
