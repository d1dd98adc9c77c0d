# The page's build: npm in a workspace of this build folder (<build>/page,
# see src/embedded_ui/build_page.cmake), never in ui/.
set(DZ_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(DZ_PAGE_WORK ${CMAKE_BINARY_DIR}/page)

# dz_page_build(<stamp> <npm script> <bundle folder> <comment>): the command
# that writes <DZ_PAGE_WORK>/<bundle folder> and then <stamp>, with the global
# download origin of the build (cmake/site_origins.cmake) as the page's
# default download site; a changed origin changes the command, which then
# runs again. It depends on
# ui/'s top-level files and on what its source folders hold. The globs name
# those folders and never walk ui/ as a whole: ui/node_modules and the bundle
# folders change while another build or "npm ci" runs, and a glob that saw
# them would make configuring fail (its result changing within one run) or
# start again.
function(dz_page_build stamp script out comment)
  file(GLOB _top CONFIGURE_DEPENDS LIST_DIRECTORIES false ${DZ_UI_DIR}/*)
  file(GLOB_RECURSE _tree CONFIGURE_DEPENDS
       ${DZ_UI_DIR}/src/* ${DZ_UI_DIR}/public/* ${DZ_UI_DIR}/scripts/* ${DZ_UI_DIR}/test_support/*)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${DZ_UI_DIR} -DWORK=${DZ_PAGE_WORK} -DNPM=${DZ_NPM} -DSTAMP=${stamp}
            -DSCRIPT=${script} -DOUT=${out} -DDOWNLOAD_ORIGIN=${DEZIZOVAV_GLOBAL_DOWNLOAD_ORIGIN}
            -P ${PROJECT_SOURCE_DIR}/src/embedded_ui/build_page.cmake
    DEPENDS ${_top} ${_tree} ${PROJECT_SOURCE_DIR}/src/embedded_ui/build_page.cmake
    COMMENT "${comment}"
    USES_TERMINAL VERBATIM)
endfunction()
