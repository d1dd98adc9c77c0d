# HID platform layer: the interfaces, the process-wide backend choice, and the
# real implementations on Linux hidraw (the report descriptor reader, the
# per-collection listing from sysfs, the hub that shares each node between the
# handles of its collections, the library and the raw long-report handles).
dz_library(dz_platform_hid_descriptor
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hid_report_descriptor.cpp
  DEPS dz_common)
dz_library(dz_platform_hid
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/hid_backend.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hid_library_hidraw.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hidraw_hub_linux.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hidraw_node_linux.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hidraw_platform_linux.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hidraw_sysfs_linux.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/raw_hid_linux.cpp
  DEPS dz_platform_hid_descriptor dz_app_log dz_common Threads::Threads)
dz_tests(dz_platform_hid_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/hid_report_descriptor_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hidraw_hub_linux_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hidraw_node_linux_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hidraw_sysfs_linux_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/hidraw_uhid_linux_test.cpp
  DEPS dz_platform_hid dz_hid_transport dz_device_service)
if(TARGET dz_platform_hid_tests)
  target_include_directories(dz_platform_hid_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
