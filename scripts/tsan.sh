#!/usr/bin/env bash
# The whole suite under ThreadSanitizer, for use before finishing
# thread-heavy work (not part of .ci/run: it is slow, and GLib's own
# hand-offs need the suppressions of scripts/sanitizers/tsan.supp, which are
# built into every executable of this build).
#   scripts/tsan.sh [build-dir] [ctest arguments...]   (default build-tsan/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-tsan}
shift || true
jobs=${DEZIZOVAV_JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDEZIZOVAV_SANITIZE=thread -DDEZIZOVAV_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:history_size=4}
# ThreadSanitizer needs the fixed memory layout of a process without address
# randomisation on kernels with many random mmap bits.
setarch "$(uname -m)" -R ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 1800 "$@"
