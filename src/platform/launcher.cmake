dz_library(dz_platform_launcher SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/launcher_linux.cpp DEPS dz_common)
