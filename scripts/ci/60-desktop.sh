#!/usr/bin/env bash
# The desktop host's GUI tests: the page in headless Chromium against the
# test host, then the real program under a virtual X server (window, bridge,
# close without a tray, screenshot and memory figures in the build folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${DZ_DESKTOP_BUILD:-$root/build}

"$root/scripts/install-deps.sh"
if [[ ! -f $root/ui/package.json ]]; then
  echo "60-desktop: ui/package.json is missing; the browser tests need the page" >&2
  exit 1
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j "$(nproc)" --target dezizovav dezizovav-sim dz_e2e_test_host dz_bare_webview dz_send_close dz_native_host_test

echo "-- browser tests"
cd "$root/tests/e2e"
npm ci --no-audit --no-fund
export DZ_ARTIFACTS=${DZ_ARTIFACTS:-$build/artifacts} DZ_BUILD_DIR=$build
mkdir -p "$DZ_ARTIFACTS"
DZ_TEST_HOST="$build/tests/e2e/dz_e2e_test_host" \
DZ_UI_SRC="$root/ui/src" \
DZ_ICON_PNG="$root/config/icons/icon.png" \
  timeout 900 node --test --test-concurrency=1 ./*.test.mjs

echo "-- desktop window under Xvfb"
timeout 600 bash "$root/tests/e2e/desktop_xvfb.sh" "$build"
echo "-- the page in the window under Xvfb"
timeout 600 bash "$root/tests/e2e/page_xvfb.sh" "$build" "$DZ_ARTIFACTS"
echo "-- screenshot: $build/desktop-window.png"
