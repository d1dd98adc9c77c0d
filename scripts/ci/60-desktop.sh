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
cmake --build "$build" -j "$(nproc)" --target dezizovav dz_e2e_test_host dz_bare_webview dz_send_close dz_native_host_test

echo "-- browser tests"
cd "$root/tests/e2e"
npm ci --no-audit --no-fund
DZ_TEST_HOST="$build/tests/e2e/dz_e2e_test_host" \
DZ_UI_SRC="$root/ui/src" \
DZ_ICON_PNG="$root/config/icons/icon.png" \
  timeout 600 npm test

echo "-- desktop window under Xvfb"
timeout 600 bash "$root/tests/e2e/desktop_xvfb.sh" "$build"
echo "-- screenshot: $build/desktop-window.png"
