# Protected credential storage through libsecret.
pkg_check_modules(DZ_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
dz_library(dz_platform_credential SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/credential_store_libsecret.cpp
           DEPS dz_common PkgConfig::DZ_LIBSECRET)
dz_tests(dz_platform_credential_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/credential_store_test.cpp
         DEPS dz_platform_credential dz_app_log)
