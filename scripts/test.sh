#!/usr/bin/env bash
# Builds everything and runs every test: the C++ suite, the page's unit tests,
# the browser tests and the window test under Xvfb (CTest labels cpp, page,
# browser, window; `ctest --test-dir build -L page` runs one group).
#   scripts/test.sh [build-dir] [cmake options...]
# DEZIZOVAV_SANITIZE in the environment (e.g. address,undefined) builds and runs
# the suite with those sanitizers, in build-sanitize/ unless a folder is named.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$@"
build=${1:-$root/build}
[[ $# -eq 0 && -n ${DEZIZOVAV_SANITIZE:-} ]] && build=$root/build-sanitize
if [[ -n ${DEZIZOVAV_SANITIZE:-} ]]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
ctest --test-dir "$build" --output-on-failure -j "${DEZIZOVAV_JOBS:-$(nproc)}" --timeout 900
