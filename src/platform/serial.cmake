# Serial platform layer: the port list from sysfs, termios lines, and the
# process-wide backend choice.
dz_library(dz_platform_serial
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/serial_linux.cpp ${CMAKE_CURRENT_SOURCE_DIR}/serial_drain.cpp
  DEPS dz_common)
dz_tests(dz_platform_serial_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/serial_linux_test.cpp
  DEPS dz_platform_serial util)
