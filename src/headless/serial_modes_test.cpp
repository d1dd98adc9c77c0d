// The serial OTA mode's options and its result line.
#include <gtest/gtest.h>

#include "headless/run_headless.hpp"
#include "headless/serial_modes.hpp"

namespace dz::headless {
namespace {

TEST(SerialOtaLine, FiguresHaveOneDecimalAndAbsentTextsAreUnknown) {
  serial_ota::SerialOtaResult result{"/dev/ttyUSB0", 1048576, 20.0, std::nullopt, std::nullopt, true};
  EXPECT_EQ(serial_ota_ok_line(result),
            "SERIAL_OTA_OK port=/dev/ttyUSB0 bytes=1048576 elapsed=20.0s rate=51.2KB/s boot_confirmed=true "
            "installed_version=unknown sn=unknown");
  // A transfer faster than a millisecond is counted as one; console texts cannot break the line.
  serial_ota::SerialOtaResult quick{"COM5", 2048, 0.0, std::string("2.2.0\r\nFAKE"), std::string("ab12cd"), false};
  EXPECT_EQ(serial_ota_ok_line(quick),
            "SERIAL_OTA_OK port=COM5 bytes=2048 elapsed=0.0s rate=2000.0KB/s boot_confirmed=false "
            "installed_version=2.2.0\\r\\nFAKE sn=ab12cd");
}

TEST(SerialOtaMode, OptionsAreReadBeforeAnyPortIsTouched) {
  struct Case {
    std::vector<std::string> args;
    std::string failure;
  };
  const std::vector<Case> cases{
      {{"--headless-serial-ota", "--port", "/dev/nonexistent"}, "HEADLESS_FAIL --firmware is required"},
      {{"--headless-serial-ota", "--port", "/dev/nonexistent", "--firmware"}, "HEADLESS_FAIL --firmware is required"},
      {{"--headless-serial-ota", "--device-path", "x"}, "HEADLESS_FAIL unknown argument: --device-path"},
      {{"--headless-serial-ota", "--target", "rx", "--firmware", "f"}, "HEADLESS_FAIL unknown argument: --target"},
      // The last occurrence wins: a port given, then the firmware that cannot be read.
      {{"--headless-serial-ota", "--port", "a", "--port", "/dev/nonexistent", "--firmware", "/nonexistent.fw"},
       "HEADLESS_FAIL 读取固件失败 /nonexistent.fw: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out, fail;
    auto code = run_headless(c.args, [&](const std::string& l) -> Status { out.push_back(l); return {}; },
                             [&](const std::string& l) { fail.push_back(l); });
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(fail, std::vector<std::string>{c.failure});
  }
}

}  // namespace
}  // namespace dz::headless
