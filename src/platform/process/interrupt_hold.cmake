# Holding SIGINT and SIGTERM off a piece of work that must not be cut (a
# firmware write): the headless upgrade modes.
dz_library(dz_platform_interrupt_hold SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/interrupt_hold_linux.cpp DEPS dz_common)
dz_tests(dz_platform_interrupt_hold_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/interrupt_hold_linux_test.cpp
         DEPS dz_platform_interrupt_hold)
