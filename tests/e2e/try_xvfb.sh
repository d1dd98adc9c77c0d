#!/usr/bin/env bash
# scripts/try.sh under a virtual X server, a private session bus and the
# stand-in tray host, started once and closed once: the window must reach the
# home page signed in with the simulated receiver and charge case (the page's visible scan
# names both in the application log, and the settled screenshot is not one
# colour), and after one close through the window manager's close request
# (the window hides into the tray) the script must end by itself with every
# process it started gone and its scratch folder removed. Then again under a
# plain window manager with no tray at all, as a user clicks it: the upgrade
# page's online upgrade of the receiver, and a close while the upgrade is
# applying (the receiver takes 20 s to restart): the window is minimized, the
# program goes on, the page's notice names the upgrade until its verdict
# ("upgrade complete") and is gone after it, and a close then ends the
# program with 0 and the script with it.
#   try_xvfb.sh <build dir> [artifacts dir]
# Writes try-home.png, try-upgrade-applying.png (the notice while the upgrade
# applies) and try-upgrade-verdict.png into the artifacts dir (default: the
# build dir).
set -euo pipefail
build=$(cd "$1" && pwd)
out=${2:-$build}
mkdir -p "$out"
out=$(cd "$out" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
send_close=$build/tests/desktop/dz_send_close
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
  [[ -n ${wm_pid:-} ]] && kill "$wm_pid" 2> /dev/null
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
tray_pid=''
echo "after one close: every process it started has ended, its scratch folder is removed"

# No tray at all, a plain window manager: the upgrade as a user clicks it.
"$build/tests/desktop/dz_fake_window_manager" > "$work/wm.out" 2>&1 &
wm_pid=$!
wait_until 60 grep -q ready "$work/wm.out" || fail "the stand-in window manager did not start"
state() { "$send_close" DeziZovav 2> /dev/null | grep -q " $1\$"; }
logs() { cat "$(scratch)"/local/DeziZovav/logs/*.log 2> /dev/null; }
in_log() { logs | grep -qF -- "$1"; }
# A click in the window, at a point of its 1180 x 760 layout.
click() {
  local window
  window=$(xdotool search --onlyvisible --name '^DeziZovav$' 2> /dev/null | head -n 1)
  [[ -n $window ]] || fail "no visible window to click in"
  xdotool mousemove --window "$window" "$1" "$2" click 1
}
notice_colour() { import -window root "$1" && convert "$1" -format %c histogram:info:- | grep -qi '#FFFBEB'; }
notice_gone() { ! notice_colour "$work/frame.png"; }
env "$mark" "$root/scripts/try.sh" "$build" > "$work/try2.out" 2>&1 &
try_pid=$!
wait_until $long has_window || fail "no window titled DeziZovav without a tray"
wait_until $long scan_line || fail "no scan of the simulated receiver without a tray"
# Once the page has settled after the sign-in (the splash gone): the
# sidebar's "升级", then the online panel's "开始升级" once the check has
# found the package the stand-in site offers and the page has settled again.
wait_until $long settled_screenshot "$work/frame.png" || fail "the window did not settle without a tray"
click 82 159
wait_until $long in_log "找到 RX 固件 1.2.0" || { import -window root "$out/try-upgrade-failed.png"; fail "the upgrade page found no online firmware"; }
wait_until $long settled_screenshot "$work/frame.png" || fail "the upgrade page did not settle"
click 314 689
applying="固件已写入完成，设备会重启进入应用更新阶段；屏幕恢复前请保持 USB 连接。"
wait_until $long in_log "$applying" || { import -window root "$out/try-upgrade-failed.png"; fail "the upgrade did not reach its applying phase"; }
"$send_close" DeziZovav --close > /dev/null || fail "cannot ask the window to close while the upgrade applies"
wait_until 60 state iconic || fail "a close while the upgrade applies did not minimize the window"
ended && fail "the close while the upgrade applies ended the program"
wait_until 60 in_log "窗口已最小化：以下工作仍在进行，完成后即可关闭 DeziZovav。（固件升级）" ||
  fail "the page did not say that the upgrade holds the close"
"$send_close" DeziZovav --map > /dev/null
wait_until 60 state shown || fail "the minimized window did not come back"
wait_until 60 notice_colour "$out/try-upgrade-applying.png" || fail "the window came back without the close notice"
in_log "升级完成" && fail "the upgrade had its verdict before the notice was seen; the receiver restarts too quickly"
wait_until $long in_log "设备已重新连接，升级完成，当前版本 V1.2.0" || fail "the upgrade had no successful verdict after the close"
wait_until 60 notice_gone || fail "the close notice stayed after the upgrade's verdict"
wait_until $long settled_screenshot "$work/frame.png" || fail "the window did not settle after the verdict"
mv "$work/frame.png" "$out/try-upgrade-verdict.png"
"$send_close" DeziZovav --close > /dev/null || fail "cannot ask the window to close after the verdict"
wait_until 120 ended || fail "a close after the verdict did not end the script"
wait "$try_pid"; status=$?
try_pid=''
(( status == 0 )) || fail "the script ended with status $status after the close without a tray"
wait_until 30 gone || fail "still running after the close without a tray"
[[ -z $(scratch) ]] || fail "the scratch folder is left: $(scratch)"
kill "$wm_pid" 2> /dev/null; wait "$wm_pid" 2> /dev/null
echo "without a tray: a close while the upgrade applied minimized the window, the notice named the upgrade until its verdict, a close then ended everything"
echo "try Xvfb test: ok"
INNER
chmod +x "$work/inner.sh"

env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin \
  HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" TSAN_OPTIONS="${TSAN_OPTIONS:-}" \
  DEZIZOVAV_JOBS="${DEZIZOVAV_JOBS:-2}" \
  timeout 700 dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" \
  "$work/inner.sh" "$root" "$build" "$send_close" "$out" "$work" "$here/../desktop/fake_tray_host.py" \
  2> >(grep -v '^dbus-daemon' >&2)
