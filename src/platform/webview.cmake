# The desktop host: GTK 3 window, WebKitGTK web view, Ayatana tray icon, one
# file per job (webview_*_gtk.cpp). Only the desktop program links it, never
# the headless one. Its portable parts (bridge messages, the local-file scope,
# the command thread) are a library of their own that the test host in
# tests/e2e shares.
pkg_check_modules(DZ_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(DZ_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(DZ_APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)

add_subdirectory(${PROJECT_SOURCE_DIR}/config ${PROJECT_BINARY_DIR}/config)

dz_library(dz_platform_webview_core
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/webview_bridge.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/webview_scope.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/webview_command_thread.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tray_icon_folder.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/web_process_restart.cpp
  DEPS dz_common)
dz_library(dz_platform_webview
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/webview_app_gtk.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/webview_window_gtk.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/webview_page_scheme_gtk.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/webview_bridge_gtk.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/webview_dialogs_gtk.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/webview_tray_gtk.cpp
  DEPS dz_platform_webview_core dz_platform_credential dz_config dz_app_log
       PkgConfig::DZ_GTK PkgConfig::DZ_WEBKIT PkgConfig::DZ_APPINDICATOR)
# The indicator library's own header is marked deprecated.
target_compile_options(dz_platform_webview PRIVATE -Wno-deprecated-declarations)
dz_tests(dz_platform_webview_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/webview_bridge_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/webview_scope_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/webview_command_thread_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tray_icon_folder_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/web_process_restart_test.cpp
  DEPS dz_platform_webview_core dz_app_log)
