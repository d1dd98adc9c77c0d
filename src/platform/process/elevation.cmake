# Starting a program with administrator rights (the install helper).
dz_library(dz_platform_elevation SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/elevation_linux.cpp DEPS dz_common)
