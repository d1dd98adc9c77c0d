#!/usr/bin/env bash
# scripts/try.sh under a virtual X server, a private session bus and the
# stand-in tray host, started once and closed once: the window must reach the
# home page signed in with the simulated receiver and charge case (the page's visible scan
# names both in the application log, and the settled screenshot is not one
# colour), and after one close through the window manager's close request
# (the window hides into the tray) the script must end by itself with every
# process it started gone and its scratch folder removed.
#   try_xvfb.sh <build dir> [artifacts dir]
# Writes try-home.png into the artifacts dir (default: the build dir).
set -euo pipefail
build=$(cd "$1" && pwd)
out=${2:-$build}
mkdir -p "$out"
out=$(cd "$out" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
send_close=$build/tests/e2e/dz_send_close
[[ -x $send_close ]] || { echo "missing $send_close" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dz-try-xvfb-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{home,tmp}
mkdir -m 700 "$work/runtime"

cat > "$work/inner.sh" << 'INNER'
#!/usr/bin/env bash
set -uo pipefail
root=$1 build=$2 send_close=$3 out=$4 work=$5 tray_host=$6
source "$root/tests/e2e/window_waits.sh"
try_pid='' tray_pid=''
fail() {
  echo "FAIL: $*" >&2
  [[ -f $work/try.out ]] && tail -n 30 "$work/try.out" >&2
  # The script's own clean-up, given a bounded time; what it leaves is named.
  if [[ -n $try_pid ]] && kill -TERM "$try_pid" 2> /dev/null; then
    wait_until 30 ended || echo "the script did not end on SIGTERM" >&2
  fi
  local left
  left=$(marked)
  [[ -z $left ]] || { echo "left running: $(names_of $left)" >&2; kill -KILL $left 2> /dev/null; }
  [[ -n $tray_pid ]] && kill "$tray_pid" 2> /dev/null
  exit 1
}
# Every process the script starts inherits this mark in its environment.
mark=DZ_TRY_XVFB_MARK=$$-$RANDOM
marked() {
  local environ
  for environ in /proc/[0-9]*/environ; do
    tr '\0' '\n' 2> /dev/null < "$environ" | grep -qxF "$mark" && { environ=${environ#/proc/}; echo "${environ%/environ}"; }
  done
}
names_of() { local pid; for pid in "$@"; do cat "/proc/$pid/comm" 2> /dev/null; done | sort | uniq -c | xargs; }
scratch() { compgen -G "$TMPDIR/dz-try-*"; }
has_window() { "$send_close" DeziZovav > /dev/null 2>&1; }
scan_line() { grep -qs "Scan done: raw=[1-9].*physical=2,.*serial=TRY-RX-0001.*serial=TRY-BOX-0001" "$(scratch)"/local/DeziZovav/logs/*.log; }
ended() { ! kill -0 "$try_pid" 2> /dev/null; }

# A desktop's panel: closing the window then hides it into the tray.
"$tray_host" serve "$work/items" > "$work/tray.out" 2>&1 &
tray_pid=$!
wait_until 60 test -f "$work/items" || fail "the tray host did not start"

# Waits that only guard against a hang are as long as the whole run allows.
long=240
env "$mark" "$root/scripts/try.sh" "$build" > "$work/try.out" 2>&1 &
try_pid=$!
wait_until $long has_window || fail "no window titled DeziZovav"
wait_until $long test -s "$work/items" || fail "the tray icon was not registered"
wait_until $long scan_line || { import -window root "$out/try-home-failed.png"; fail "no scan of the simulated receiver in the application log"; }
# The versions and batteries arrive after the scan.
wait_until $long settled_screenshot "$work/frame.png" || fail "the window did not settle"
mv "$work/frame.png" "$out/try-home.png"
colours=$(convert "$out/try-home.png" -format %k info:)
(( colours > 1 )) || fail "the screenshot is a single colour"
started=$(marked)
names=$(names_of $started)
[[ $names == *dezizovav-sim* && $names == *dz_fake_cloud* && $names == *dz_fake_downlo* ]] ||
  fail "not every stand-in runs: $names"
echo "home page with the simulated receiver ($colours colours); running: $names"

"$send_close" DeziZovav --close > /dev/null || fail "cannot ask the window to close"
wait_until 120 ended || fail "the script did not end after the window was closed"
wait "$try_pid"; status=$?
try_pid=''
(( status == 0 )) || fail "the script ended with status $status"
gone() { [[ -z $(marked) ]]; }
wait_until 30 gone || fail "still running after the close"
[[ -z $(scratch) ]] || fail "the scratch folder is left: $(scratch)"
kill "$tray_pid" 2> /dev/null; wait "$tray_pid" 2> /dev/null
echo "after one close: every process it started has ended, its scratch folder is removed"
echo "try Xvfb test: ok"
INNER
chmod +x "$work/inner.sh"

env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin \
  HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" TSAN_OPTIONS="${TSAN_OPTIONS:-}" \
  DEZIZOVAV_JOBS="${DEZIZOVAV_JOBS:-2}" \
  timeout 500 dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" \
  "$work/inner.sh" "$root" "$build" "$send_close" "$out" "$work" "$here/fake_tray_host.py" \
  2> >(grep -v '^dbus-daemon' >&2)
