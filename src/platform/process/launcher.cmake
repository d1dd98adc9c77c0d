# The launcher: child processes and xdg-open, and the file manager's ShowItems
# call through GIO's D-Bus client. GIO's headers are used, its library is
# loaded only when a file is shown (launcher_show_items_linux.cpp), so linking
# the launcher adds no shared library to a program (dlopen is in the C
# library itself).
pkg_check_modules(DZ_GIO REQUIRED gio-2.0)
dz_library(dz_platform_launcher
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/launcher_linux.cpp ${CMAKE_CURRENT_SOURCE_DIR}/launcher_show_items_linux.cpp
  DEPS dz_common)
target_include_directories(dz_platform_launcher SYSTEM PRIVATE ${DZ_GIO_INCLUDE_DIRS})
# Run by the window test (tests/e2e/desktop_xvfb.sh) on a session bus of its
# own, with the stand-in file manager; not one of the cpp tests.
if(DEZIZOVAV_TESTS AND NOT DEZIZOVAV_FUZZ)
  add_executable(dz_launcher_bus_test ${CMAKE_CURRENT_SOURCE_DIR}/launcher_show_items_bus_test.cpp)
  target_link_libraries(dz_launcher_bus_test PRIVATE dz_platform_launcher GTest::gtest GTest::gtest_main)
endif()
