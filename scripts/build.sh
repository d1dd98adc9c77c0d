#!/usr/bin/env bash
# Configures and builds everything, runs no test:
#   scripts/build.sh [build-dir] [cmake options...]
# DEZIZOVAV_SANITIZE in the environment (e.g. address,undefined) builds with
# those sanitizers; the default build folder is then build-sanitize/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=${DEZIZOVAV_SANITIZE:-}
default_build=$root/build
[[ -n $sanitize ]] && default_build=$root/build-sanitize
build=${1:-$default_build}
shift || true
options=(-DDEZIZOVAV_SANITIZE="$sanitize")
[[ -n $sanitize ]] && options+=(-DDEZIZOVAV_BENCH=OFF)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" "$@" >/dev/null
cmake --build "$build" -j "${DEZIZOVAV_JOBS:-$(nproc)}"
