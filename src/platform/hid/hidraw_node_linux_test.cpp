/*
 * Runs the node checks, the raw handles and the library against real files of the system, with no
 * HID hardware needed. Regular files, folders and other character devices must give ENODEV, while
 * missing, empty or NUL-carrying paths give ENOENT.
 */
#include "platform/hid/hidraw_node_linux.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/hid/hid_backend.hpp"

namespace dz::platform {
namespace {

// Device paths come from the page or the command line: only hidraw nodes open.
TEST(HidrawNode, RefusesEverythingThatIsNotAHidrawDevice) {
  // mkstemp rewrites the X characters in place, so the array must be writable and afterwards holds
  // the real path.
  char tmpl[] = "/tmp/dz-hidraw-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  struct Case {
    std::string path;
    int expected;
  } cases[] = {
      {tmpl, ENODEV},            // a regular file
      {"/tmp", ENODEV},          // a folder
      {"/dev/null", ENODEV},     // a character device of another class
      {"/dev/zero", ENODEV},
      {"/no/such/hidraw0", ENOENT},
      {"", ENOENT},
      {std::string("/dev/null\0x", 11), ENOENT},
  };
  for (const auto& c : cases) EXPECT_EQ(check_hidraw_node(c.path), c.expected) << c.path;
  EXPECT_EQ(check_hidraw_fd(fd), ENODEV);
  close(fd);
  unlink(tmpl);
}

// The same refusal must survive both public entry points: raw handles report it as an errno value,
// the library as text.
TEST(HidrawNode, RealLibraryAndRawHandlesRefuseOtherFiles) {
  auto raw = hidraw_raw_hid();
  auto opened = raw->open("/dev/null");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), ENODEV);

  auto library = hidraw_library();
  EXPECT_EQ(library->name(), "hidraw");
  auto context = library->create_context();
  ASSERT_TRUE(context.has_value()) << context.error();
  auto device = (*context)->open_path("/dev/null");
  ASSERT_FALSE(device.has_value());
  EXPECT_NE(device.error().find("not a hidraw device"), std::string::npos) << device.error();
  // Only success is asserted, not a count, so the result does not depend on which devices are
  // plugged in.
  auto listed = (*context)->enumerate();
  EXPECT_TRUE(listed.has_value()) << listed.error();
}

}  // namespace
}  // namespace dz::platform
