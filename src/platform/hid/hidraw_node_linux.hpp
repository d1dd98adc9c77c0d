#pragma once
// The check that a device path names a hidraw character device, so that a
// path from the page or the command line never opens anything else.
#include <string>

namespace dz::platform {

// 0 when the path is a hidraw character device, else an errno value
// (ENOENT and the like from stat, ENODEV when it is something else).
int check_hidraw_node(const std::string& path);

// The same for an already opened descriptor.
int check_hidraw_fd(int fd);

}  // namespace dz::platform
