# HID platform layer: the interfaces, the process-wide backend choice, and the
# real implementations (hidapi on hidraw for the library, hidraw with poll()
# for the raw long-report handles).
pkg_check_modules(HIDAPI_HIDRAW REQUIRED IMPORTED_TARGET hidapi-hidraw)
dz_library(dz_platform_hid
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/hid_backend.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hid_library_hidapi.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hidraw_node_linux.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/raw_hid_linux.cpp
  DEPS dz_common PkgConfig::HIDAPI_HIDRAW)
dz_tests(dz_platform_hid_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hidraw_node_linux_test.cpp
  DEPS dz_platform_hid)
