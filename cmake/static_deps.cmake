# Libraries that a program can link from their static archives.
#
# Every headless run starts `dezizovav` afresh, and on small machines most of
# its start-up is the dynamic loader mapping and relocating shared libraries,
# one page fault at a time. A program with the target property
# DZ_STATIC_DEPS set to ON links the archives of these libraries instead (see
# dz_link_static_deps); every other program links the shared ones, so the
# desktop program shares one copy of each with the libraries it loads.
#
# The libraries link dz_dep_<name>; which form a program gets is decided by
# the program being linked, through $<TARGET_PROPERTY:...> evaluated on it.

find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)

# dz_dependency(<name> <shared target> <archive file name> [DEPS ...])
function(dz_dependency name shared archive)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(dz_dep_${name} INTERFACE)
  find_library(DZ_ARCHIVE_${name} NAMES ${archive} NO_CACHE)
  if(NOT DZ_ARCHIVE_${name})
    message(STATUS "No ${archive}: programs link the shared ${name}")
    target_link_libraries(dz_dep_${name} INTERFACE ${shared})
    return()
  endif()
  add_library(dz_static_${name} STATIC IMPORTED)
  set_target_properties(dz_static_${name} PROPERTIES
    IMPORTED_LOCATION ${DZ_ARCHIVE_${name}}
    INTERFACE_INCLUDE_DIRECTORIES "$<TARGET_PROPERTY:${shared},INTERFACE_INCLUDE_DIRECTORIES>"
    INTERFACE_LINK_LIBRARIES "${ARG_DEPS}")
  target_link_libraries(dz_dep_${name} INTERFACE
    "$<IF:$<BOOL:$<TARGET_PROPERTY:DZ_STATIC_DEPS>>,dz_static_${name},${shared}>")
endfunction()

dz_dependency(crypto OpenSSL::Crypto libcrypto.a DEPS Threads::Threads)
dz_dependency(zlib ZLIB::ZLIB libz.a)
dz_dependency(png PNG::PNG libpng16.a DEPS dz_dep_zlib m)
dz_dependency(bzip2 BZip2::BZip2 libbz2.a)
dz_dependency(lzma LibLZMA::LibLZMA liblzma.a DEPS Threads::Threads)
dz_dependency(zstd PkgConfig::ZSTD libzstd.a DEPS Threads::Threads)

# fmt ships no archive here, so its implementation is compiled once from the
# library's own header into one.
add_library(dz_fmt_static STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/static_deps/fmt_library.cpp)
target_include_directories(dz_fmt_static PUBLIC "$<TARGET_PROPERTY:fmt::fmt,INTERFACE_INCLUDE_DIRECTORIES>")
target_compile_definitions(dz_fmt_static PUBLIC "$<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>")
add_library(dz_dep_fmt INTERFACE)
target_link_libraries(dz_dep_fmt INTERFACE "$<IF:$<BOOL:$<TARGET_PROPERTY:DZ_STATIC_DEPS>>,dz_fmt_static,fmt::fmt>")

# dz_link_static_deps(<program>): link the archives above, and the C++
# runtime statically. Sanitizer builds keep the shared forms: their runtimes
# replace the allocator and the C++ runtime's entry points, which needs them
# shared, and those builds only run tests.
function(dz_link_static_deps target)
  if(DEZIZOVAV_SANITIZE OR DEZIZOVAV_FUZZ)
    return()
  endif()
  set_target_properties(${target} PROPERTIES DZ_STATIC_DEPS ON)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
endfunction()
