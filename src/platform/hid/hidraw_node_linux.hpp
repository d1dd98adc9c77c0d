#pragma once
// The check that a device path names a hidraw character device, so that a
// path from the page or the command line never opens anything else.
#include <expected>
#include <string>

#include "platform/hid/hidraw_sysfs_linux.hpp"

namespace dz::platform {

// 0 when the path is a hidraw character device, else an errno value
// (ENOENT and the like from stat, ENODEV when it is something else).
int check_hidraw_node(const std::string& path);

// The same for an already opened descriptor.
int check_hidraw_fd(int fd);

// The ids of the node behind an opened descriptor: the raw-info request on
// the descriptor itself, so that the node checked is the node used. Its
// vendor and product fields are 16 bits wide while the kernel keeps 32, so
// they are widened to the HID_ID that sysfs shows for the descriptor's own
// device number when that agrees with them. An errno value when the
// descriptor is no hidraw node.
std::expected<HidIds, int> hidraw_device_ids(int fd);

}  // namespace dz::platform
