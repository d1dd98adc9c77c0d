#!/usr/bin/env bash
# The library layering is checked where each library is declared: a small
# project with the tree's own cmake/ helpers declares libraries under src/
# and tests/, and each link the layering does not allow stops the configure
# with its one line. One build folder serves every case, so the compiler is
# looked at once.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/dz-layers-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cat > "$work/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(layers_check CXX)
include("$root/cmake/dezizovav.cmake")
add_subdirectory(\${CASE})
CMAKE
: > "$work/empty.cpp"
library() {  # library <folder> <name> <deps...>
  mkdir -p "$work/$1"
  echo "dz_library($2 SOURCES \${PROJECT_SOURCE_DIR}/empty.cpp DEPS ${*:3})" > "$work/$1/CMakeLists.txt"
}
library src/upward dz_device_service dz_common dz_cloud
library src/sideways dz_cloud dz_common dz_ui_capture_service
library src/unlayered dz_new_subsystem dz_common
library src/unknown_dependency dz_commands dz_new_subsystem
library src/fits dz_upgrade_service dz_common dz_firmware_files dz_device_service dz_dep_fmt util
library config/fits dz_config dz_site_settings dz_app_log
library tests/free dz_sim dz_cloud dz_device_service

configure() {
  cmake -S "$work" -B "$work/build" -DCASE="$1" -DDEZIZOVAV_TESTS=OFF -DDEZIZOVAV_PCH=OFF >"$work/out" 2>"$work/err"
}

refused() {  # refused <case> <the one line>
  if configure "$1"; then
    fail "$1: configured"
  elif ! grep -qFx -- "$2" "$work/err"; then
    fail "$1: no line '$2' in: $(cat "$work/err")"
  fi
}
refused src/upward "layers: dz_device_service (layer 6) may not link dz_cloud (layer 7): an upward link"
refused src/sideways \
  "layers: dz_cloud (layer 7) may not link dz_ui_capture_service (layer 7): a sideways link that cmake/layers.cmake does not name"
refused src/unlayered "layers: dz_new_subsystem has no layer; give it one in cmake/layers.cmake"
refused src/unknown_dependency \
  "layers: dz_commands (layer 9) links dz_new_subsystem, which has no layer in cmake/layers.cmake"

# Lower layers, a named same-layer pair and outside libraries are allowed;
# libraries of the tests are not layered.
for case in src/fits config/fits tests/free; do
  configure "$case" || fail "$case: refused: $(cat "$work/err")"
done

((failures == 0)) && echo "layers: all passed"
exit $((failures > 0))
