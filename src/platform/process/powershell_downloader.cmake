# The Windows build's downloader script, built only where it runs.
if(WIN32)
  dz_library(dz_platform_powershell_downloader SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/powershell_downloader_windows.cpp
             DEPS dz_common)
  dz_tests(dz_platform_powershell_downloader_tests
           SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/powershell_downloader_windows_test.cpp
           DEPS dz_platform_powershell_downloader)
endif()
