# Helpers shared by every folder's CMakeLists.txt.

include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

if(DEZIZOVAV_TESTS AND NOT DEZIZOVAV_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Precompiled headers: the heavy headers almost every file includes are
# compiled once, by dz_pch (and dz_pch_tests with GoogleTest for the test
# programs), and every library and test program reuses them. A target whose
# flags differ from theirs simply compiles without them.
if(DEZIZOVAV_PCH)
  set(_dz_pch_headers <nlohmann/json.hpp> <fmt/format.h> <string> <string_view> <vector> <optional>
      <memory> <functional> <map> <filesystem> <chrono> <mutex> <thread>)
  add_library(dz_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch/pch_anchor.cpp)
  target_link_libraries(dz_pch PUBLIC nlohmann_json::nlohmann_json dz_dep_fmt)
  target_precompile_headers(dz_pch PRIVATE ${_dz_pch_headers})
  if(DEZIZOVAV_TESTS AND NOT DEZIZOVAV_FUZZ)
    add_library(dz_pch_tests STATIC ${CMAKE_CURRENT_LIST_DIR}/pch/pch_anchor.cpp)
    target_link_libraries(dz_pch_tests PUBLIC nlohmann_json::nlohmann_json dz_dep_fmt GTest::gtest)
    target_precompile_headers(dz_pch_tests PRIVATE ${_dz_pch_headers} <gtest/gtest.h>)
  endif()
endif()

# dz_use_pch(<target> [TESTS]): reuse the shared precompiled headers.
function(dz_use_pch target)
  if(NOT DEZIZOVAV_PCH)
    return()
  endif()
  # The headers' own definitions (FMT_SHARED) must be the same as the PCH's.
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json dz_dep_fmt)
  if("TESTS" IN_LIST ARGN)
    target_precompile_headers(${target} REUSE_FROM dz_pch_tests)
  else()
    target_precompile_headers(${target} REUSE_FROM dz_pch)
  endif()
endfunction()

# dz_library(<name> [SOURCES ...] [DEPS ...])
# A static library of every .cpp in the current folder that is not a test,
# unless SOURCES names them. The folder's parent (src/) is on the include path,
# so headers are included as "common/result.hpp". The shipped libraries
# (those under src/ and config/) keep the layering of cmake/layers.cmake.
function(dz_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/src/" _in_src)
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/config/" _in_config)
  if(_in_src EQUAL 0 OR _in_config EQUAL 0)
    dz_check_layers(${name} ${ARG_DEPS})
  endif()
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER ARG_SOURCES EXCLUDE REGEX "_test\\.cpp$")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  dz_use_pch(${name})
endfunction()

# dz_tests(<name> [SOURCES ...] [DEPS ...])
# One GoogleTest executable of every *_test.cpp in the current folder (or SOURCES),
# registered with CTest test by test, with the label cpp.
function(dz_tests name)
  if(NOT DEZIZOVAV_TESTS OR DEZIZOVAV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} dz_test_scratch GTest::gtest GTest::gtest_main)
  dz_use_pch(${name} TESTS)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 LABELS cpp)
endfunction()

# dz_add_subdirectories(): add every direct subfolder that has a CMakeLists.txt,
# in name order, so that a new folder needs no edit of its parent.
macro(dz_add_subdirectories)
  file(GLOB _dz_children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _dz_children)
  foreach(_dz_child IN LISTS _dz_children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_dz_child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_dz_child}/CMakeLists.txt)
      add_subdirectory(${_dz_child})
    endif()
  endforeach()
endmacro()

# dz_fuzzer(<name> SOURCES ... DEPS ...): a libFuzzer target, built only in the
# clang fuzz build (scripts/fuzz-smoke.sh).
function(dz_fuzzer name)
  if(NOT DEZIZOVAV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY DZ_FUZZERS ${name})
endfunction()

# dz_benchmark(<name> SOURCES ... DEPS ...): a Google Benchmark executable.
function(dz_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# dz_sanitizer_defaults(): in a sanitizer build, gives every executable of the
# project the suppressions of scripts/sanitizers/ (lsan.supp for address,
# tsan.supp for thread): leaks of the GUI libraries' own caches, races inside
# GLib's hand-offs. Called once, after every folder is added.
function(dz_sanitizer_defaults)
  set(_hooks "")
  foreach(_kind lsan tsan)
    if(_kind STREQUAL "lsan" AND NOT DEZIZOVAV_SANITIZE MATCHES "address")
      continue()
    endif()
    if(_kind STREQUAL "tsan" AND NOT DEZIZOVAV_SANITIZE MATCHES "thread")
      continue()
    endif()
    set(_file ${PROJECT_SOURCE_DIR}/scripts/sanitizers/${_kind}.supp)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
    file(READ ${_file} _text)
    string(APPEND _hooks "extern \"C\" const char* __${_kind}_default_suppressions() {\n  return R\"dz(${_text})dz\";\n}\n")
  endforeach()
  if(NOT _hooks)
    return()
  endif()
  set(DZ_SANITIZER_HOOKS "${_hooks}")
  set(_source ${PROJECT_BINARY_DIR}/generated/sanitizer_defaults.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp.in ${_source} @ONLY)
  # Compiled once, without the precompiled headers, and linked into each one.
  add_library(dz_sanitizer_defaults OBJECT ${_source})
  set(_dirs ${PROJECT_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target IN LISTS _targets)
      get_target_property(_type ${_target} TYPE)
      if(_type STREQUAL "EXECUTABLE")
        target_sources(${_target} PRIVATE $<TARGET_OBJECTS:dz_sanitizer_defaults>)
      endif()
    endforeach()
    get_property(_subdirs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_subdirs})
  endwhile()
endfunction()
