# Child processes with piped output (the download helper).
dz_library(dz_platform_child SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/child_process_linux.cpp DEPS dz_common)
