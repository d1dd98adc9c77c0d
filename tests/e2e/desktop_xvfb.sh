#!/usr/bin/env bash
# First runs the native host test (dz_native_host_test: the GTK web view with a
# fixture page driving the bridge, the policy and the capture scope) and the
# launcher's file showing on a private session bus (dz_launcher_bus_test with
# the stand-in file manager fake_file_manager.py). Then
# starts the real dezizovav under a virtual X server with a private session bus
# and checks: the main window opens at 1180 x 760 with a 920 x 620 minimum, the
# page's start line reaches the application log through the bridge and the
# dispatcher, and closing the window (no tray host here) ends the program with
# code 0; with a stand-in tray host (fake_tray_host.py) a close only hides the
# window, the tray's items show it again and quit with code 0. Without any
# display the program ends with code 101. SIGTERM and SIGINT remove the tray's
# temporary folder, and a start removes those of ended processes. A killed
# page process is replaced three times a minute at most, then the window shows
# an error text. Saves a screenshot, and measures the idle resident size beside a bare
# WebKitGTK window showing the same page.
#   desktop_xvfb.sh <build dir>
# Writes <build dir>/desktop-window.png and <build dir>/desktop-memory.txt.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
app=$build/src/main/dezizovav
bare=$build/tests/e2e/dz_bare_webview
send_close=$build/tests/e2e/dz_send_close
native=$build/tests/e2e/dz_native_host_test
show_file=$build/src/platform/process/dz_launcher_bus_test
for f in "$app" "$bare" "$send_close" "$native" "$show_file"; do [[ -x $f ]] || { echo "missing $f" >&2; exit 1; }; done

work=$(mktemp -d "${TMPDIR:-/tmp}/dz-xvfb-XXXXXX")
# A web view helper may still be writing its shader cache as the run ends:
# a second try, and a folder left in TMPDIR does not fail the test.
trap 'rm -rf "$work" 2>/dev/null || { sleep 2; rm -rf "$work" 2>/dev/null; } || true' EXIT
mkdir -p "$work"/{home,tmp,local,config,data,cache}
mkdir -m 700 "$work/runtime"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -uo pipefail
app=$1 bare=$2 send_close=$3 out=$4 work=$5 tray_host=$6
fail() { echo "FAIL: $*" >&2; [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null; exit 1; }

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_until() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    (( SECONDS < end )) || return 1
    sleep 0.2
  done
}

# Resident size in KiB of a process and all its descendants (the web view's
# helper processes are children of the program).
tree_rss() {
  local total=0 p
  for p in $(descendants "$1"); do
    total=$(( total + $(ps -o rss= -p "$p" 2>/dev/null || echo 0) ))
  done
  echo "$total"
}
descendants() {
  echo "$1"
  local c
  for c in $(ps -o pid= --ppid "$1" 2>/dev/null); do descendants "$c"; done
}
# Waits until the tree's resident size holds still (two readings a second
# apart within 1 %), for at most 30 s, and prints "<main> <tree>".
idle_rss() {
  local prev=0 now=0 i
  for i in $(seq 1 30); do
    now=$(tree_rss "$1")
    if (( prev > 0 && (now > prev ? now - prev : prev - now) * 100 <= prev )); then break; fi
    prev=$now
    sleep 1
  done
  echo "$(ps -o rss= -p "$1" | tr -d ' ') $now"
}
start_line() { grep -qs "DeziZovav 启动" "$LOCALAPPDATA"/DeziZovav/logs/*.log; }
has_window() { "$send_close" "$1" > "$work/window.txt" 2>/dev/null; }

"$app" > "$work/app.out" 2>&1 &
pid=$!
wait_until 180 start_line || { cat "$work/app.out" >&2; fail "the page's start line did not reach the application log"; }
wait_until 120 has_window DeziZovav || fail "no window titled DeziZovav"
read -r _ size _ min _ < "$work/window.txt"
[[ $size == 1180x760 ]] || fail "window size $size, expected 1180x760"
[[ $min == 920x620 ]] || fail "minimum size $min, expected 920x620"
read -r app_main app_tree < <(idle_rss "$pid")
import -window root "$out/desktop-window.png" || fail "no screenshot"

# No tray host runs here, so a close request must end the program (code 0).
"$send_close" DeziZovav --close > /dev/null || fail "cannot send the close request"
ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_until 120 ended || fail "the program did not end after the close request"
wait "$pid"; code=$?
pid=
[[ $code == 0 ]] || fail "exit code $code after the close request"
echo "without a tray: the window opened at 1180x760 (minimum 920x620), the start line reached the log, closing ended with 0"

# With a tray host: a close request only hides the window, "显示 DeziZovav"
# brings it back, "退出 DeziZovav" ends the program with code 0.
"$tray_host" serve "$work/items" > "$work/tray.out" 2>&1 &
tray_pid=$!
wait_until 120 test -f "$work/items" || fail "the tray host did not start"
"$app" > "$work/app2.out" 2>&1 &
pid=$!
# The registration is waited for as long as the run allows: a slow start is
# no fault, an icon that never registers is.
wait_until 240 test -s "$work/items" || {
  cat "$work/app2.out" "$work/tray.out" >&2
  fail "the tray icon was not registered"
}
wait_until 120 has_window DeziZovav || fail "no window with a tray host"
state() { "$send_close" DeziZovav 2>/dev/null | grep -q " $1\$"; }
wait_until 120 state shown || fail "the window is not shown"
"$send_close" DeziZovav --close > /dev/null
wait_until 120 state hidden || fail "a close request did not hide the window"
kill -0 "$pid" 2>/dev/null || fail "the program ended on a close request with a tray"
"$tray_host" click "$work/items" "显示 DeziZovav" || fail "cannot click the tray's show item"
wait_until 120 state shown || fail "the tray's show item did not bring the window back"
"$tray_host" click "$work/items" "退出 DeziZovav" || fail "cannot click the tray's quit item"
wait_until 120 ended || fail "the tray's quit item did not end the program"
wait "$pid"; code=$?
pid=
[[ $code == 0 ]] || fail "exit code $code after the tray's quit item"
kill "$tray_pid"; wait "$tray_pid" 2>/dev/null
echo "with a tray: closing hid the window, the show item brought it back, the quit item ended with 0"

# The tray's temporary folder: SIGTERM and SIGINT remove it and end the
# program as the signal does; at start the folders of ended processes are
# removed and those of running ones kept.
tray_dir() { echo "$XDG_RUNTIME_DIR/dezizovav-tray-$1"; }
for sig in TERM INT; do
  sleep 0 & dead=$!
  wait "$dead"
  mkdir -p "$(tray_dir "$dead")" "$(tray_dir $$)"
  "$app" > "$work/signal.out" 2>&1 &
  pid=$!
  wait_until 120 test -f "$(tray_dir "$pid")/dezizovav-tray.png" || fail "no tray icon folder"
  [[ ! -e $(tray_dir "$dead") ]] || fail "the tray folder of an ended process was kept"
  [[ -d $(tray_dir $$) ]] || fail "the tray folder of a running process was removed"
  kill -s "$sig" "$pid"
  wait_until 120 ended || fail "SIG$sig did not end the program"
  wait "$pid"; code=$?
  pid=
  (( code == 128 + $(kill -l "$sig") )) || fail "exit status $code after SIG$sig"
done
[[ -z $(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'dezizovav-tray-*' ! -name "dezizovav-tray-$$") ]] ||
  fail "tray folders left behind: $(ls "$XDG_RUNTIME_DIR")"
rmdir "$(tray_dir $$)"
echo "tray folder: removed on SIGTERM and SIGINT, stale ones removed at start"

# A page process that ends is replaced: the page loads again (its start line
# reaches the log once more) at most three times a minute, each time with one
# log line naming the reason; the fourth time the window shows a plain error
# text instead, and the program goes on.
logs() { cat "$LOCALAPPDATA"/DeziZovav/logs/*.log 2>/dev/null; }
count_in_log() { logs | grep -cF -- "$1"; }
in_log_at_least() { (( $(count_in_log "$1") >= $2 )); }
has_web_process() { [[ -n $(web_process "$1") ]]; }
web_process() {
  local p
  for p in $(descendants "$1"); do
    [[ $(ps -o comm= -p "$p" 2>/dev/null) == WebKitWebProces* ]] && echo "$p"
  done
}
starts=$(count_in_log "DeziZovav 启动")
"$app" > "$work/crash.out" 2>&1 &
pid=$!
for i in 1 2 3 4; do
  wait_until 180 in_log_at_least "DeziZovav 启动" $((starts + i)) || fail "the page did not start (load $i)"
  wait_until 120 has_web_process "$pid" || fail "no page process"
  kill -KILL $(web_process "$pid")
  if (( i < 4 )); then
    wait_until 120 in_log_at_least "[webview] page process ended (crashed); loading the page again" "$i" ||
      fail "no log line for the ended page process ($i)"
  fi
done
wait_until 120 in_log_at_least "[webview] page process ended (crashed); already loaded again 3 times within 60 s, the window shows an error text instead" 1 ||
  fail "no log line for the page given up"
kill -0 "$pid" 2>/dev/null || fail "the program ended with its page process"
import -window root "$out/desktop-page-gave-up.png" || true
"$send_close" DeziZovav --close > /dev/null || fail "no window after the page was given up"
wait_until 120 ended || fail "the program did not end after the close request"
wait "$pid"; code=$?
pid=
[[ $code == 0 ]] || fail "exit code $code after the page was given up"
(( $(count_in_log "[webview] page process ended") == 4 )) || fail "not one log line per ended page process: $(logs | grep -F '[webview]')"
echo "page process: loaded again three times with a log line each, then an error text"

"$bare" > "$work/bare.out" 2>&1 &
pid=$!
wait_until 120 has_window bare-webview || fail "the bare web view did not open"
wait_until 120 bash -c "(( \$(ps -o pid= --ppid $pid | wc -l) >= 2 ))" || true
read -r bare_main bare_tree < <(idle_rss "$pid")
kill "$pid"; wait "$pid" 2>/dev/null
pid=

{
  echo "idle resident size, KiB (program alone / with its web view processes)"
  echo "dezizovav:    $app_main / $app_tree"
  echo "bare webview: $bare_main / $bare_tree"
  echo "ratio (whole trees): $(awk -v a="$app_tree" -v b="$bare_tree" 'BEGIN { printf "%.2f", a / b }')"
} > "$out/desktop-memory.txt"
cat "$out/desktop-memory.txt"
echo "desktop Xvfb test: ok"
INNER
chmod +x "$work/inner.sh"

# Without a display the run fails: one line on standard error, exit code 101.
set +e
env -i PATH=/usr/bin:/bin HOME="$work/home" LOCALAPPDATA="$work/local" XDG_RUNTIME_DIR="$work/runtime" \
  timeout 60 "$app" > "$work/nodisplay.out" 2>&1
code=$?
set -e
if [[ $code != 101 ]] || ! grep -q "failed to run RQ52 Tools: " "$work/nodisplay.out"; then
  echo "FAIL: without a display: exit code $code, output: $(cat "$work/nodisplay.out")" >&2
  exit 1
fi

mkdir -p "$work/native"/{home,local,config,data,cache}
mkdir -m 700 "$work/native/runtime"
env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin \
  HOME="$work/native/home" TMPDIR="$work/tmp" LOCALAPPDATA="$work/native/local" \
  XDG_CONFIG_HOME="$work/native/config" XDG_DATA_HOME="$work/native/data" XDG_CACHE_HOME="$work/native/cache" \
  XDG_RUNTIME_DIR="$work/native/runtime" LANG=C.UTF-8 \
  SECRET_BACKEND=file SECRET_FILE_TEST_PATH="$work/native/keyring" SECRET_FILE_TEST_PASSWORD=test-only \
  timeout 300 dbus-run-session -- xvfb-run -a "$native" 2> >(grep -v '^dbus-daemon' >&2)

mkdir -p "$work/show"/{home,tmp,data}
env -i PATH=/usr/bin:/bin HOME="$work/show/home" TMPDIR="$work/show/tmp" XDG_DATA_HOME="$work/show/data" \
  LANG=C.UTF-8 DZ_FAKE_FILE_MANAGER="$here/fake_file_manager.py" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
  timeout 300 dbus-run-session -- "$show_file" 2> >(grep -v '^dbus-daemon' >&2)

env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin \
  HOME="$work/home" TMPDIR="$work/tmp" LOCALAPPDATA="$work/local" \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 \
  timeout 300 dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" \
  "$work/inner.sh" "$app" "$bare" "$send_close" "$build" "$work" "$here/fake_tray_host.py" 2> >(grep -v '^dbus-daemon' >&2)
