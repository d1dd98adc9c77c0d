# The test entries besides the GoogleTest programs, so that one `ctest` runs
# every test and `ctest -L <label>` one group:
#   cpp      every GoogleTest program (dz_tests), the parallel-copies check,
#            and tests/backend's scripts without a browser or display (the
#            headless program, the test host against the fake sites, the
#            exports on a FAT mount)
#   page     the page's unit tests (vitest in ui/)
#   browser  the page in headless Chromium against dz_e2e_test_host (tests/e2e),
#            and the tour of every screen in every language (page_tour.mjs)
#   window   the program under Xvfb (tests/e2e/desktop_xvfb.sh), and the page
#            in the window of dezizovav-sim (tests/e2e/page_xvfb.sh), and
#            scripts/try.sh started and closed once (tests/e2e/try_xvfb.sh)
#   build    checks of the build and set-up (src/embedded_ui, tests/scripts)
# Every test has one of these labels; the README's table lists them. A build
# without the page (-DDEZIZOVAV_PAGE=OFF) has no page, browser or window tests:
# each of them needs the page.
# Screenshots of the browser and window tests go to <build>/artifacts.
# Included after every folder, so the targets it names exist.
if(NOT DEZIZOVAV_TESTS OR DEZIZOVAV_FUZZ)
  return()
endif()

set(_dz_npm_run ${PROJECT_SOURCE_DIR}/scripts/ctest/npm-run.sh)
find_program(DZ_TEST_NPM npm)

if(DEZIZOVAV_PAGE AND DZ_TEST_NPM AND EXISTS ${PROJECT_SOURCE_DIR}/ui/package.json)
  add_test(NAME page.unit COMMAND ${_dz_npm_run} ${PROJECT_SOURCE_DIR}/ui test)
  set_tests_properties(page.unit PROPERTIES LABELS page TIMEOUT 600)
endif()

if(DEZIZOVAV_PAGE AND DZ_TEST_NPM AND TARGET dz_e2e_test_host AND EXISTS ${PROJECT_SOURCE_DIR}/tests/e2e/package.json)
  add_test(NAME browser.page COMMAND ${_dz_npm_run} ${PROJECT_SOURCE_DIR}/tests/e2e test)
  set_tests_properties(browser.page PROPERTIES
    LABELS browser TIMEOUT 900 PROCESSORS 2
    ENVIRONMENT "DZ_TEST_HOST=$<TARGET_FILE:dz_e2e_test_host>;DZ_UI_SRC=${PROJECT_SOURCE_DIR}/ui/src;DZ_ICON_PNG=${PROJECT_SOURCE_DIR}/config/icons/icon.png;DZ_BUILD_DIR=${CMAKE_BINARY_DIR};DZ_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts")
  # The tour of every screen in every language, apart so that it can run beside the others.
  add_test(NAME browser.tour COMMAND ${_dz_npm_run} ${PROJECT_SOURCE_DIR}/tests/e2e tour)
  set_tests_properties(browser.tour PROPERTIES
    LABELS browser TIMEOUT 900 PROCESSORS 2
    ENVIRONMENT "DZ_TEST_HOST=$<TARGET_FILE:dz_e2e_test_host>;DZ_BUILD_DIR=${CMAKE_BINARY_DIR};DZ_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts")
  # A long transcript on the AI minutes page, apart for the same reason.
  add_test(NAME browser.minutes_long COMMAND ${_dz_npm_run} ${PROJECT_SOURCE_DIR}/tests/e2e minutes-long)
  set_tests_properties(browser.minutes_long PROPERTIES
    LABELS browser TIMEOUT 600 PROCESSORS 2
    ENVIRONMENT "DZ_TEST_HOST=$<TARGET_FILE:dz_e2e_test_host>;DZ_BUILD_DIR=${CMAKE_BINARY_DIR};DZ_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts")
endif()

if(DEZIZOVAV_PAGE AND TARGET dezizovav AND EXISTS ${PROJECT_SOURCE_DIR}/tests/e2e/desktop_xvfb.sh)
  add_test(NAME window.xvfb COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/desktop_xvfb.sh ${CMAKE_BINARY_DIR})
  # The browser and window tests wait on a real browser, windows and a tray
  # with bounded waits, and the window test measures idle memory: each weighs
  # as two jobs, so that a two-core run gives it the machine to itself.
  set_tests_properties(window.xvfb PROPERTIES LABELS window TIMEOUT 900 PROCESSORS 2)
endif()

if(DEZIZOVAV_PAGE AND TARGET dezizovav-sim AND TARGET dz_send_close AND EXISTS ${PROJECT_SOURCE_DIR}/tests/e2e/page_xvfb.sh)
  add_test(NAME window.page COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/page_xvfb.sh ${CMAKE_BINARY_DIR}
                                         ${CMAKE_BINARY_DIR}/artifacts)
  set_tests_properties(window.page PROPERTIES LABELS window TIMEOUT 600 PROCESSORS 2)
endif()

# Four copies of one whole-process test at once: their scratch folders and
# scenario files must not meet.
if(TARGET dz_headless_integration_tests)
  add_test(NAME cpp.parallel_copies
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/ctest/parallel-copies.sh 4
                   $<TARGET_FILE:dz_headless_integration_tests>
                   --gtest_filter=HeadlessModes.MissingDeviceBadOptionAndDeviceFault)
  set_tests_properties(cpp.parallel_copies PROPERTIES LABELS cpp TIMEOUT 300 PROCESSORS 2)
endif()
