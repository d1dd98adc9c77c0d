#!/usr/bin/env bash
# The page in the real window: dezizovav-sim (the program over the device
# simulator) with scenario_page.json under a virtual X server, a private
# session bus and the stand-in tray host, signed in against the fake account
# service (a token it issued is put in the credential store first). The tray
# host starts only once the window is up, as a desktop's panel may, and the
# program's icon must then register with it. Checks that the shell is drawn
# (the visible scan's "Scan done: raw=" line reaches the application log, the
# settled screenshot is not one colour), that a window hidden through the tray
# makes no HID enumeration for 25 s, and that one follows within 12 s of
# "显示 DeziZovav". A sanitizer report on the standard error of the program
# or of the fake account service fails the test, whatever their exit status.
#   page_xvfb.sh <build dir> [artifacts dir]
# Writes page-window.png into the artifacts dir (default: the build dir).
set -euo pipefail
build=$(cd "$1" && pwd)
out=${2:-$build}
mkdir -p "$out"
out=$(cd "$out" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
app=$build/tests/sim/app/dezizovav-sim
send_close=$build/tests/desktop/dz_send_close
cloud=$build/tests/fakes/dz_fake_cloud_service
for f in "$app" "$send_close" "$cloud"; do [[ -x $f ]] || { echo "missing $f" >&2; exit 1; }; done

work=$(mktemp -d "${TMPDIR:-/tmp}/dz-page-xvfb-XXXXXX")
cloud_pid=
cleanup() {
  [[ -n $cloud_pid ]] && kill "$cloud_pid" 2>/dev/null
  [[ -n ${DZ_KEEP:-} ]] || rm -rf "$work" 2>/dev/null || { sleep 2; rm -rf "$work" 2>/dev/null; } || true
}
trap cleanup EXIT
mkdir -p "$work"/{home,tmp,local,config,data,cache,cloud,logs}
mkdir -m 700 "$work/runtime"
# The sanitizers' options reach the program; its standard error is kept under
# $work/logs and scanned for sanitizer reports at the end.
source "$here/sanitizer_reports.sh"

# The fake account service over https, and a token it issued.
source "$here/signed_in_cloud.sh"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -uo pipefail
app=$1 send_close=$2 out=$3 work=$4 tray_host=$5 here=$6
source "$here/window_waits.sh"
fail() { echo "FAIL: $*" >&2; [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null; [[ -n ${tray_pid:-} ]] && kill "$tray_pid" 2>/dev/null; exit 1; }
scan_line() { grep -qs "Scan done: raw=[1-9]" "$LOCALAPPDATA"/DeziZovav/logs/*.log; }
has_window() { "$send_close" DeziZovav > /dev/null 2>&1; }
state() { "$send_close" DeziZovav 2>/dev/null | grep -q " $1\$"; }
enumerations() { [[ -f $DEZIZOVAV_SIM_TRACE ]] && wc -l < "$DEZIZOVAV_SIM_TRACE" || echo 0; }

# Waits that only guard against a hang are as long as the whole run allows:
# the program's first start under a sanitizer on a busy machine is slow.
long=240
"$app" > "$work/logs/app.out" 2>&1 &
pid=$!
wait_until $long has_window || { cat "$work/logs/app.out" >&2; fail "no window titled DeziZovav"; }
"$tray_host" serve "$work/items" > "$work/tray.out" 2>&1 &
tray_pid=$!
wait_until $long test -f "$work/items" || fail "the tray host did not start"
wait_until $long test -s "$work/items" || { cat "$work/logs/app.out" >&2; fail "the tray icon was not registered"; }
wait_until $long scan_line || { import -window root "$out/page-window-failed.png"; cat "$work/logs/app.out" >&2; fail "no visible scan line in the application log"; }
# The web view paints the scanned devices, then their versions and batteries
# as the reads after the scan answer.
wait_until $long settled_screenshot "$work/frame.png" || fail "the window did not settle"
mv "$work/frame.png" "$out/page-window.png"
colours=$(convert "$out/page-window.png" -format %k info:)
(( colours > 1 )) || fail "the screenshot is a single colour"
echo "the shell is drawn ($colours colours), the visible scan reached the log"

"$send_close" DeziZovav --close > /dev/null
wait_until 120 state hidden || fail "a close request did not hide the window"
# A scan already under way when the window went away may still enumerate:
# the count is taken once it has stood still for two seconds.
last_count=-1
still() {
  local now
  now=$(enumerations)
  [[ $now == "$last_count" ]] && return 0
  last_count=$now
  sleep 2
  return 1
}
wait_until $long still || fail "the enumerations did not stop after the window was hidden"
before=$(enumerations)
sleep 25
after=$(enumerations)
(( after == before )) || fail "$((after - before)) enumerations while the window was hidden"
"$tray_host" click "$work/items" "显示 DeziZovav" || fail "cannot click the tray's show item"
wait_until 120 state shown || fail "the tray's show item did not bring the window back"
more() { (( $(enumerations) > after )); }
wait_until 12 more || fail "no enumeration within 12 s of showing the window"
echo "hidden: no enumeration in 25 s; shown again: an enumeration within 12 s"
"$tray_host" click "$work/items" "退出 DeziZovav" > /dev/null 2>&1 || true
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_until 120 ended || kill "$pid"
kill "$tray_pid" 2>/dev/null; wait "$tray_pid" 2>/dev/null
echo "page Xvfb test: ok"
INNER
chmod +x "$work/inner.sh"

env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin \
  HOME="$work/home" TMPDIR="$work/tmp" LOCALAPPDATA="$work/local" \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 \
  "${sanitizer_env[@]}" \
  DEZIZOVAV_SIM_SCENARIO="$here/scenario_page.json" DEZIZOVAV_SIM_TRACE="$work/trace.txt" \
  DEZIZOVAV_TEST_SETTINGS="$work/cloud/settings.json" DEZIZOVAV_SIM_TOKEN="$token" \
  SECRET_BACKEND=file SECRET_FILE_TEST_PATH="$work/keyring" SECRET_FILE_TEST_PASSWORD=test-only \
  timeout 300 dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" \
  "$work/inner.sh" "$app" "$send_close" "$out" "$work" "$here/../desktop/fake_tray_host.py" "$here" 2> >(grep -v '^dbus-daemon' >&2) ||
  status=$?

if reports=$(sanitizer_reports "$work"/logs/* "$work/cloud/out"); then
  echo "FAIL: sanitizer reports on the standard error of the programs:" >&2
  echo "$reports" >&2
  exit 1
fi
exit "${status:-0}"
