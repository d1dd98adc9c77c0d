# Builds the page of ui/ in a workspace of the build folder (WORK), never in
# ui/ itself: the source tree gets no node_modules/ or bundle from a build, and
# two build folders of one checkout (a plain and a sanitizer build, say) build
# at the same time without sharing one installed package tree. ui/'s own
# node_modules/ (its "npm test") is never read or written here.
#   1. ui/ is mirrored into WORK: every entry but node_modules/ and the bundle
#      folders, folders replaced whole so that a file removed from ui/ leaves
#      the copy too; an unchanged file keeps its time.
#   2. "npm ci" when WORK's installed packages are missing or older than its
#      lock file.
#   3. "npm run <SCRIPT>" (default "build", which writes WORK/dist;
#      "build:test-host" writes WORK/dist-test-host), with DOWNLOAD_ORIGIN in
#      the environment as DZ_DOWNLOAD_ORIGIN: the page's default download site.
# Run as: cmake -DUI_DIR=... -DWORK=... -DNPM=... -DSTAMP=... -DDOWNLOAD_ORIGIN=...
#               [-DSCRIPT=... -DOUT=...] -P build_page.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SCRIPT)
  set(SCRIPT build)
endif()
if(NOT OUT)
  set(OUT dist)
endif()
set(_kept node_modules dist dist-test-host)

file(MAKE_DIRECTORY "${WORK}")
file(GLOB _copied RELATIVE "${WORK}" "${WORK}/*")
foreach(_name IN LISTS _copied)
  if(NOT _name IN_LIST _kept AND NOT EXISTS "${UI_DIR}/${_name}")
    file(REMOVE_RECURSE "${WORK}/${_name}")
  endif()
endforeach()
file(GLOB _entries RELATIVE "${UI_DIR}" "${UI_DIR}/*")
foreach(_name IN LISTS _entries)
  if(_name IN_LIST _kept)
    continue()
  endif()
  if(IS_DIRECTORY "${UI_DIR}/${_name}")
    file(REMOVE_RECURSE "${WORK}/${_name}")
    file(COPY "${UI_DIR}/${_name}" DESTINATION "${WORK}")
  else()
    file(COPY_FILE "${UI_DIR}/${_name}" "${WORK}/${_name}" ONLY_IF_DIFFERENT)
  endif()
endforeach()

set(_installed "${WORK}/node_modules/.package-lock.json")
if(NOT EXISTS "${_installed}" OR "${WORK}/package-lock.json" IS_NEWER_THAN "${_installed}")
  message(STATUS "page: npm ci in ${WORK}")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "page: npm ci failed (${_rc})")
  endif()
endif()
if(NOT DOWNLOAD_ORIGIN)
  message(FATAL_ERROR "page: no DOWNLOAD_ORIGIN given (the build's DEZIZOVAV_GLOBAL_DOWNLOAD_ORIGIN)")
endif()
set(ENV{DZ_DOWNLOAD_ORIGIN} "${DOWNLOAD_ORIGIN}")
message(STATUS "page: npm run ${SCRIPT}")
execute_process(COMMAND "${NPM}" run "${SCRIPT}" WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "page: npm run ${SCRIPT} failed (${_rc})")
endif()
if(NOT EXISTS "${WORK}/${OUT}/index.html")
  message(FATAL_ERROR "page: the build wrote no ${WORK}/${OUT}/index.html")
endif()
# The stamp's folder may not exist yet: Ninja makes an output's folder, a
# Makefile build does not.
get_filename_component(_stamp_dir "${STAMP}" DIRECTORY)
file(MAKE_DIRECTORY "${_stamp_dir}")
file(TOUCH "${STAMP}")
