# Helpers shared by every folder's CMakeLists.txt.

if(DEZIZOVAV_TESTS AND NOT DEZIZOVAV_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# dz_library(<name> [SOURCES ...] [DEPS ...])
# A static library of every .cpp in the current folder that is not a test,
# unless SOURCES names them. The folder's parent (src/) is on the include path,
# so headers are included as "common/result.hpp".
function(dz_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER ARG_SOURCES EXCLUDE REGEX "_test\\.cpp$")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# dz_tests(<name> [SOURCES ...] [DEPS ...])
# One GoogleTest executable of every *_test.cpp in the current folder (or SOURCES),
# registered with CTest test by test.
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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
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
