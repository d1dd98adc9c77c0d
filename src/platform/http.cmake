# Blocking HTTPS requests through libcurl; the loopback fake servers of
# tests/fakes play the sites in the tests.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS SSL Crypto)
dz_library(dz_platform_http
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/http_curl.cpp ${CMAKE_CURRENT_SOURCE_DIR}/http_status.cpp
  DEPS dz_common CURL::libcurl OpenSSL::SSL OpenSSL::Crypto)
dz_tests(dz_platform_http_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/http_test.cpp
         DEPS dz_platform_http dz_fake_server)
