/*
 * Decides whether a path or an open descriptor is a hidraw character device, and reads the ids
 * behind one. Both checks reduce to a stat result judged by the device number, so the name a node
 * has under /dev plays no part.
 */
#include "platform/hid/hidraw_node_linux.hpp"

#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace dz::platform {
namespace {

int check_stat(const struct stat& st) {
  // Tested first because st_rdev holds a device number only for device nodes.
  if (!S_ISCHR(st.st_mode)) return ENODEV;
  // The kernel names the class of every character device under /sys/dev/char.
  std::error_code ec;
  auto link = std::filesystem::read_symlink(
      fmt::format("/sys/dev/char/{}:{}/subsystem", major(st.st_rdev), minor(st.st_rdev)), ec);
  if (ec || link.filename() != "hidraw") return ENODEV;
  return 0;
}

}  // namespace

int check_hidraw_node(const std::string& path) {
  // c_str() ends at the first NUL, so "/dev/null\0x" would otherwise be judged as "/dev/null".
  if (path.empty() || path.find('\0') != std::string::npos) return ENOENT;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return check_stat(st);
}

int check_hidraw_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  return check_stat(st);
}

std::expected<HidIds, int> hidraw_device_ids(int fd) {
  hidraw_devinfo info {};
  while (::ioctl(fd, HIDIOCGRAWINFO, &info) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  // The raw-info fields are signed 16-bit, so without the casts an id from 0x8000 up would widen
  // to 0xFFFFxxxx.
  HidIds ids{info.bustype, static_cast<uint16_t>(info.vendor), static_cast<uint16_t>(info.product)};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
    auto whole = hidraw_char_device_ids(HidrawSysfs{}, major(st.st_rdev), minor(st.st_rdev));
    // Sysfs ids replace the short ones only if bus and low halves agree: 0x000110D6 agrees with
    // 0x10D6 and then no longer equals the family vendor 0x10D6.
    if (whole && whole->bus == ids.bus && (whole->vendor & 0xFFFF) == ids.vendor &&
        (whole->product & 0xFFFF) == ids.product) {
      ids = *whole;
    }
  }
  return ids;
}

}  // namespace dz::platform
