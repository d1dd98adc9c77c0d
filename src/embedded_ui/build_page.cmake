# Builds the page in ui/: "npm ci" when its installed packages are missing or
# older than its lock file, then "npm run <SCRIPT>" (default "build", which
# writes ui/dist/; "build:test-host" writes the test host's ui/dist-test-host/).
# Run as: cmake -DUI_DIR=... -DNPM=... -DSTAMP=... [-DSCRIPT=... -DOUT=...] -P build_page.cmake
if(NOT SCRIPT)
  set(SCRIPT build)
endif()
if(NOT OUT)
  set(OUT dist)
endif()
set(_installed "${UI_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${_installed}" OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${_installed}")
  message(STATUS "page: npm ci")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "page: npm ci failed (${_rc})")
  endif()
endif()
message(STATUS "page: npm run ${SCRIPT}")
execute_process(COMMAND "${NPM}" run "${SCRIPT}" WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "page: npm run ${SCRIPT} failed (${_rc})")
endif()
if(NOT EXISTS "${UI_DIR}/${OUT}/index.html")
  message(FATAL_ERROR "page: the build wrote no ${UI_DIR}/${OUT}/index.html")
endif()
file(TOUCH "${STAMP}")
