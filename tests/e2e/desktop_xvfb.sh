#!/usr/bin/env bash
# First runs the native host test (dz_native_host_test: the GTK web view with a
# fixture page driving the bridge, the policy and the capture scope) and the
# launcher's file showing on a private session bus (dz_launcher_bus_test with
# the stand-in file manager fake_file_manager.py). Then starts the real
# dezizovav under a virtual X server with a private session bus and a
# stand-in window manager (dz_fake_window_manager) and checks: the main
# window opens at 1180 x 760 with a 920 x 620 minimum, the page's start line
# reaches the application log through the bridge and the dispatcher. A
# system tray of the older kind (XEmbed: Debian's trayer) that starts then
# embeds the icon: a close hides the window, a left click on the
# icon shows it on the button's release (not on its press), so does a left
# double click, a left click on a shown window leaves it shown, a middle click
# shows nothing, a right click opens its two-item menu and shows nothing, the
# menu's first item shows the window; a StatusNotifier host that comes takes
# the icon out of that tray and one that goes puts it back; the tray's end
# brings a hidden window back minimized, and a close with no tray and no work
# running then ends the program with code 0. Over the device simulator
# (dezizovav-sim), signed in against the fake account service, a close while
# a firmware upgrade writes the receiver minimizes the window and the page
# names the write in its notice, which goes once the upgrade has finished
# (the page's process is stopped at the close and ended after it: the page
# loaded again reads the held close from the program); a
# close while an hour of audio is imported minimizes the window too and the
# import completes, without a hidden partial copy; a close after both ends the
# program with code 0. With a stand-in tray host (fake_tray_host.py) that
# answers slowly (a close must not wait on it), a close before its answer
# minimizes the window (the tray's state is not known yet); after it a close
# only hides the window; the icon's left click (Activate) shows it, its middle and right
# clicks do not; the tray's show item shows it; a tray host that goes away
# brings a hidden window back minimized, and the icon registers again with
# the next one, whose quit item ends the program with code 0. Without any
# display the program ends with code 101. A killed page process is replaced
# three times a minute at most, then the window shows an error text. Saves a
# screenshot, and measures the idle resident size beside a bare WebKitGTK
# window showing the same page. A sanitizer report on the standard error of
# any program of ours fails the test, whatever the program's exit status.
#   desktop_xvfb.sh <build dir>
# Writes <build dir>/desktop-window.png, desktop-xembed-tray.png (the system
# tray with the embedded icon), desktop-xembed-menu.png (its menu open over
# the hidden window), desktop-close-notice.png (the page's notice after a
# close during the upgrade), desktop-close-notice-gone.png (the same page once
# the upgrade has finished), desktop-page-gave-up.png and desktop-memory.txt.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
app=$build/src/main/dezizovav
bare=$build/tests/e2e/dz_bare_webview
send_close=$build/tests/desktop/dz_send_close
native=$build/tests/e2e/dz_native_host_test
show_file=$build/src/platform/process/dz_launcher_bus_test
sim=$build/tests/sim/app/dezizovav-sim
wm=$build/tests/desktop/dz_fake_window_manager
cloud=$build/tests/fakes/dz_fake_cloud_service
for f in "$app" "$bare" "$send_close" "$native" "$show_file" "$sim" "$wm" "$cloud"; do
  [[ -x $f ]] || { echo "missing $f" >&2; exit 1; }
done
for tool in trayer xdotool; do
  command -v "$tool" > /dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/dz-xvfb-XXXXXX")
cloud_pid=
# A web view helper may still be writing its shader cache as the run ends:
# a second try, and a folder left in TMPDIR does not fail the test.
cleanup() {
  [[ -n $cloud_pid ]] && kill "$cloud_pid" 2>/dev/null
  [[ -n ${DZ_KEEP:-} ]] || rm -rf "$work" 2>/dev/null || { sleep 2; rm -rf "$work" 2>/dev/null; } || true
}
trap cleanup EXIT
mkdir -p "$work"/{home,tmp,local,config,data,cache,cloud,logs}
mkdir -m 700 "$work/runtime"

# The sanitizers' options reach every program started below; the standard
# error of each program of ours is kept under $work/logs and scanned for
# sanitizer reports at the end.
source "$here/sanitizer_reports.sh"

# The fake account service over https, and a token it issued: the program
# over the simulator runs signed in, so that its page shows the whole shell.
source "$here/signed_in_cloud.sh"

# A firmware upgrade for the simulator's receiver: a 256 KiB image written in
# blocks that the device takes a while to store (its flow control holds the
# host), so that the upgrade runs for about 50 s: long enough for a page
# loaded again on a busy machine to read the close that it holds (the write
# after the page is given up needs no page and runs for about 20 s). Then an
# import of an hour of stereo audio (690 MB, sparse: it costs no disk until
# it is copied).
mkdir -p "$work/ota/fw"
python3 - "$work/ota" <<'PY'
import json, sys
base = sys.argv[1]
image = bytearray((i * 13 + 1) & 0xFF for i in range(256 * 1024))
image[0:4] = b"AOTA"
open(f"{base}/fw/ota_upd.bin", "wb").write(image)
open(f"{base}/fw/fw_ver.txt", "w").write("version_name=V1.2.3\n")
ota = {"image": "fw/ota_upd.bin", "flashFile": "flash-rx.bin", "versionAfter": {"code": 66051, "name": "V1.2.3"},
       "ready": {"delayMs": 5}, "highSpeed": {"vanishMs": 60, "eraseMs": 150}, "rebootMs": 150,
       "flowControl": {"everyBytes": 32 * 1024, "pauseMs": 6000}}
scenario = {"devices": [{"role": "rx", "self": {"version": {"code": 65792, "name": "V1.1.0"}, "ota": ota}}]}
json.dump(scenario, open(f"{base}/scenario.json", "w"))
ota["flowControl"]["pauseMs"] = 2500
json.dump(scenario, open(f"{base}/scenario-gave-up.json", "w"))
# The page's call: the receiver's first collection, the image, target RX.
path = "\\\\?\\hid#vid_10d6&pid_1234&mi_00&col01#7&2b3c4d5e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"
call = {"cmd": "prepare_upgrade", "args": {"path": path, "firmwarePath": f"{base}/fw/ota_upd.bin", "target": 1,
                                             "force": True}}
json.dump(call, open(f"{base}/call.json.ready", "w"))
# The same upgrade again, once the page has been given up.
json.dump(call, open(f"{base}/write.json.ready", "w"))
with open(f"{base}/meeting.wav", "wb") as audio:
    audio.truncate(690 * 1000 * 1000)
json.dump({"cmd": "ai_minutes_import_audio", "args": {"path": f"{base}/meeting.wav"}},
          open(f"{base}/import.json.ready", "w"))
PY

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -uo pipefail
app=$1 bare=$2 send_close_program=$3 out=$4 work=$5 tray_host=$6 sim=$7 wm=$8 token=$9 here=${10}
fail() {
  echo "FAIL: $*" >&2
  [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null
  [[ -n ${tray_pid:-} ]] && kill "$tray_pid" 2>/dev/null
  [[ -n ${xembed_pid:-} ]] && kill "$xembed_pid" 2>/dev/null
  exit 1
}

# wait_until <seconds> <command>...: the bounded wait of the window tests.
source "$here/window_waits.sh"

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
# The program's page processes.
web_process() {
  local p
  for p in $(descendants "$1"); do
    [[ $(ps -o comm= -p "$p" 2>/dev/null) == WebKitWebProces* ]] && echo "$p"
  done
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
# The window's size and state, and its close; the standard error is kept
# for the sanitizer scan.
send_close() { "$send_close_program" "$@" 2>> "$work/logs/send_close.err"; }
start_line() { grep -qs "DeziZovav 启动" "$LOCALAPPDATA"/DeziZovav/logs/*.log; }
has_window() { send_close "$1" > "$work/window.txt"; }
state() { send_close DeziZovav | grep -q " $1\$"; }
running() { kill -0 "$pid" 2>/dev/null; }
ended() { ! running; }
# A close with no tray and no work running: the program ends with code 0.
close_ends() {
  send_close DeziZovav --close > /dev/null || fail "cannot send the close request ($1)"
  wait_until 120 ended || fail "a close without a tray did not end the program ($1)"
  wait "$pid"; code=$?
  pid=
  (( code == 0 )) || fail "exit code $code after a close without a tray ($1)"
}
# Ends the program with SIGTERM, as a desktop's own quit may: it ends as the
# signal does.
terminate() {
  kill -TERM "$pid"
  wait_until 120 ended || fail "SIGTERM did not end the program"
  wait "$pid"; code=$?
  pid=
  (( code == 128 + 15 )) || fail "exit status $code after SIGTERM"
}

"$wm" > "$work/logs/wm.out" 2>&1 &
wm_pid=$!
wait_until 60 grep -q ready "$work/logs/wm.out" || fail "the stand-in window manager did not start: $(cat "$work/logs/wm.out")"

"$app" > "$work/logs/app.out" 2>&1 &
pid=$!
wait_until 180 start_line || { cat "$work/logs/app.out" >&2; fail "the page's start line did not reach the application log"; }
wait_until 120 has_window DeziZovav || fail "no window titled DeziZovav"
read -r _ size _ min _ < "$work/window.txt"
[[ $size == 1180x760 ]] || fail "window size $size, expected 1180x760"
[[ $min == 920x620 ]] || fail "minimum size $min, expected 920x620"
read -r app_main app_tree < <(idle_rss "$pid")
import -window root "$out/desktop-window.png" || fail "no screenshot"
echo "the window opened at 1180x760 (minimum 920x620), the start line reached the log"

# A system tray of the older kind starts (XEmbed, as in i3bar, polybar or
# older LXDE and Xfce panels): the icon is embedded in it, as a child window
# of the tray's panel.
xembed_icon() {
  local panel
  panel=$(xdotool search --classname '^panel$' 2>/dev/null | head -n 1)
  [[ -n $panel ]] && xwininfo -tree -id "$panel" 2>/dev/null | awk '/\("dezizovav" / { print $1; exit }'
}
embedded() { [[ -n $(xembed_icon) ]]; }
not_embedded() { ! embedded; }
# A pop-up window of the program (the tray's menu) mapped on the screen.
popup() {
  local w
  for w in $(xdotool search --onlyvisible --maxdepth 1 --classname '^dezizovav$' 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' && { echo "$w"; return; }
  done
}
has_popup() { [[ -n $(popup) ]]; }
no_popup() { ! has_popup; }
click_icon() {
  local icon
  icon=$(xembed_icon)
  [[ -n $icon ]] || fail "the icon is not in the system tray"
  xdotool mousemove --window "$icon" 8 8 click "$1"
}
trayer --edge top --align right --widthtype pixel --width 160 --heighttype pixel --height 32 \
  --transparent false --tint 0xdddddd > "$work/trayer.out" 2>&1 &
xembed_pid=$!
wait_until 120 embedded || { xwininfo -root -tree >&2; fail "the icon was not embedded in the system tray"; }
click_icon 1
wait_until 120 state shown || fail "a left click on the embedded icon did not show the minimized window"
import -window root "$out/desktop-xembed-tray.png" || fail "no screenshot of the system tray"
send_close DeziZovav --close > /dev/null
wait_until 120 state hidden || fail "a close request with the icon in a system tray did not hide the window"
running || fail "the program ended on a close request with a system tray"
click_icon 3
wait_until 120 has_popup || fail "a right click on the embedded icon opened no menu"
sleep 1
state hidden || fail "a right click on the embedded icon showed the window"
import -window root "$out/desktop-xembed-menu.png" || fail "no screenshot of the system tray's menu"
menu=$(popup)
eval "$(xdotool getwindowgeometry --shell "$menu")"
# Two items of one height: the first is in the upper half.
xdotool mousemove --window "$menu" $((WIDTH / 2)) $((HEIGHT / 4)) click 1
wait_until 120 state shown || fail "the first item of the system tray's menu did not show the window"
wait_until 120 no_popup || fail "the system tray's menu stayed open"
send_close DeziZovav --close > /dev/null
wait_until 120 state hidden || fail "a second close request with a system tray did not hide the window"
# A middle click and a left press show nothing; the left button's release
# shows the window (a second each to let a wrongly asked map reach the screen).
click_icon 2
sleep 1
state hidden || fail "a middle click on the embedded icon showed the window"
xdotool mousemove --window "$(xembed_icon)" 8 8 mousedown 1
sleep 1
state hidden || { xdotool mouseup 1; fail "a left press on the embedded icon showed the window before its release"; }
xdotool mouseup 1
wait_until 120 state shown || fail "the release of a left click on the embedded icon did not show the hidden window"
# A left double click shows a hidden window too and opens no menu; a left
# click on the icon of a shown window leaves it shown.
send_close DeziZovav --close > /dev/null
wait_until 120 state hidden || fail "a close request before the double click did not hide the window"
xdotool mousemove --window "$(xembed_icon)" 8 8 click --repeat 2 --delay 80 1
wait_until 120 state shown || fail "a left double click on the embedded icon did not show the hidden window"
click_icon 1
sleep 1
state shown || fail "a left click on the icon of the shown window did not leave it shown"
no_popup || fail "a left click or double click on the embedded icon opened a menu"
# A StatusNotifier host that comes takes the icon; one that goes gives it back.
"$tray_host" serve "$work/items0" > "$work/tray0.out" 2>&1 &
tray_pid=$!
wait_until 120 test -s "$work/items0" || fail "the tray icon was not registered with the StatusNotifier host"
wait_until 120 not_embedded || fail "the icon stayed in the system tray beside the StatusNotifier host"
kill "$tray_pid"; wait "$tray_pid" 2>/dev/null
tray_pid=
wait_until 120 embedded || fail "the icon did not come back to the system tray after the StatusNotifier host"
# The system tray ends while the window is hidden in it: the window comes back
# minimized.
send_close DeziZovav --close > /dev/null
wait_until 120 state hidden || fail "a third close request with a system tray did not hide the window"
kill "$xembed_pid"; wait "$xembed_pid" 2>/dev/null
xembed_pid=
wait_until 120 state iconic || fail "the hidden window did not come back minimized when the system tray ended"
running || fail "the program ended with the system tray"
# No tray shows the icon any more and nothing runs: a close ends the program.
close_ends "idle, after the system tray ended"
echo "with a system tray (XEmbed): the icon embedded, closing hid the window, a left click, a left double click and the menu's first item showed it, a right click did not, a StatusNotifier host took the icon and gave it back, the tray's end minimized the window, a close then ended the program with 0"

# A close while an upgrade writes the receiver: the window is minimized, the
# page names the write in its notice, the program goes on and the upgrade
# finishes with the image in the flash; the notice then goes by itself. A
# close while an import copies minimizes the window too, and the import
# completes. A close after both ends the program.
ota=$work/ota
logs() { cat "$LOCALAPPDATA"/DeziZovav/logs/*.log 2>/dev/null; }
in_log() { logs | grep -qF -- "$1"; }
count_in_log() { logs | grep -cF -- "$1"; }
in_log_at_least() { (( $(count_in_log "$1") >= $2 )); }
notice="窗口已最小化：以下工作仍在进行，完成后即可关闭 DeziZovav。"
DEZIZOVAV_SIM_SCENARIO="$ota/scenario.json" DEZIZOVAV_SIM_INVOKE="$ota/call.json" \
  DEZIZOVAV_TEST_SETTINGS="$work/cloud/settings.json" DEZIZOVAV_SIM_TOKEN="$token" \
  SECRET_BACKEND=file SECRET_FILE_TEST_PATH="$work/keyring" SECRET_FILE_TEST_PASSWORD=test-only \
  "$sim" > "$work/logs/sim.out" 2>&1 &
pid=$!
wait_until 240 has_window DeziZovav || { cat "$work/logs/sim.out" >&2; fail "no window over the simulator"; }
wait_until 120 state shown || fail "the window over the simulator is not shown"
mv "$ota/call.json.ready" "$ota/call.json"
# The device holds the host after each block: the data phase has begun.
wait_until 240 in_log "[ota] legacy ota flow control: pause" || {
  cat "$ota/call.json.reply" "$work/logs/sim.out" >&2 2>/dev/null
  fail "the upgrade did not reach its data phase"
}
# The page is not there to hear of the close: its process is stopped before
# the close (as a page still loading cannot listen) and ended after it, so
# that what was sent to it at the close goes with it. The page loaded again
# learns of the held close from the program.
page=$(web_process "$pid")
[[ -n $page ]] || fail "no page process over the simulator"
reloads=$(count_in_log "[webview] page process ended (crashed); loading the page again")
kill -STOP $page
send_close DeziZovav --close > /dev/null || fail "cannot send the close request during the upgrade"
wait_until 120 state iconic || fail "a close request during the upgrade did not minimize the window"
[[ ! -e $ota/call.json.reply ]] || fail "the upgrade ended before the close was handled: $(cat "$ota/call.json.reply")"
running || fail "the program ended on a close request during the upgrade"
kill -KILL $page
wait_until 120 in_log_at_least "[webview] page process ended (crashed); loading the page again" $((reloads + 1)) ||
  fail "the ended page process was not replaced"
wait_until 120 in_log "$notice（固件写入）" || fail "the page did not say that the firmware write holds the close"
# The notice as the user finds it on coming back to the window while the
# write goes on; drawn once the screen holds its warning colour (#fffbeb).
send_close DeziZovav --map > /dev/null || fail "cannot ask for the minimized window"
wait_until 120 state shown || fail "the minimized window did not come back"
notice_colour() { import -window root "$1" && convert "$1" -format %c histogram:info:- | grep -qi '#FFFBEB'; }
wait_until 120 notice_colour "$out/desktop-close-notice.png" || fail "the window came back without the close notice"
[[ ! -e $ota/call.json.reply ]] || fail "the upgrade ended before the notice could be seen; make its flow control slower"
wait_until 240 test -e "$ota/call.json.reply" || fail "the upgrade did not finish after the close"
grep -q '"ok":true' "$ota/call.json.reply" || fail "the upgrade failed after the close: $(cat "$ota/call.json.reply")"
python3 - "$ota" <<'PY' || fail "the receiver's flash does not hold the image"
import sys
image = open(f"{sys.argv[1]}/fw/ota_upd.bin", "rb").read()
flash = open(f"{sys.argv[1]}/flash-rx.bin", "rb").read()
sys.exit(0 if flash.startswith(image) and not flash[len(image):].strip(b"\0") else 1)
PY
running || fail "the program ended after the upgrade"
# The work it named has ended: the notice goes (the page asks every second).
notice_gone() { ! notice_colour "$out/desktop-close-notice-gone.png"; }
wait_until 120 notice_gone || fail "the close notice stayed after the upgrade had finished"

# The import: its hidden partial copy is being written when the close comes.
rm -f "$ota/call.json.reply"
mv "$ota/import.json.ready" "$ota/call.json"
copying() { [[ -n $(find "$LOCALAPPDATA/DeziZovav/ai-minutes" -name '.original.*.part' -size +0 2>/dev/null) ]]; }
wait_until 240 copying || fail "the import did not begin its copy: $(cat "$ota/call.json.reply" 2>/dev/null)"
send_close DeziZovav --close > /dev/null || fail "cannot send the close request during the import"
wait_until 120 state iconic || fail "a close request during the import did not minimize the window"
running || fail "the program ended on a close request during the import"
wait_until 240 test -e "$ota/call.json.reply" || fail "the import did not finish after the close"
python3 - "$ota/call.json.reply" <<'PY' || fail "the import did not complete: $(cut -c1-300 "$ota/call.json.reply")"
import json, sys
reply = json.load(open(sys.argv[1]))
session = reply["value"]
sys.exit(0 if reply["ok"] and session["status"] == "imported" and session["sizeBytes"] == 690 * 1000 * 1000 else 1)
PY
in_log "$notice（音频导入）" || fail "the page did not say that the import holds the close"
[[ -z $(find "$LOCALAPPDATA/DeziZovav/ai-minutes" -name '.original.*.part') ]] || fail "the import left a partial copy"
close_ends "after the upgrade and the import"
echo "without a tray: a close during an upgrade minimized the window with a notice naming the write, which went once it had finished; a close during an import minimized it and the import completed; a close then ended the program with 0"

# With a tray host that answers slowly (a busy panel: its answer whether it
# shows icons comes 8 s late; a close must not wait on it): a close before
# that answer minimizes the window, as the tray's state is not known yet;
# after it a close request only hides the window; the icon's left
# click brings it back, its middle and right clicks do not; so does
# "显示 DeziZovav". A tray host that goes away brings the hidden window back
# minimized; the icon registers with the next tray host, and its
# "退出 DeziZovav" ends the program with code 0.
"$tray_host" serve "$work/items" --slow 8 > "$work/tray.out" 2>&1 &
tray_pid=$!
wait_until 120 test -f "$work/items" || fail "the tray host did not start"
"$app" > "$work/logs/app2.out" 2>&1 &
pid=$!
# The registration is waited for as long as the run allows: a slow start is
# no fault, an icon that never registers is.
wait_until 240 test -s "$work/items" || {
  cat "$work/logs/app2.out" "$work/tray.out" >&2
  fail "the tray icon was not registered"
}
wait_until 120 has_window DeziZovav || fail "no window with a tray host"
wait_until 120 state shown || fail "the window is not shown"
# A close as soon as the window is there, before the tray has answered.
send_close DeziZovav --close > /dev/null
wait_until 120 state iconic || fail "a close before the tray's answer did not minimize the window"
running || fail "the program ended on a close before the tray's answer"
grep -q "answered IsStatusNotifierHostRegistered" "$work/tray.out" &&
  fail "the tray had answered before the early close; the test did not try what it means to"
# The program has asked whether a host shows the icon and has its answer.
wait_until 120 grep -q "answered IsStatusNotifierHostRegistered" "$work/tray.out" ||
  fail "the program did not ask the tray host whether it shows the icon"
send_close DeziZovav --map > /dev/null
wait_until 120 state shown || fail "the minimized window did not come back"
send_close DeziZovav --close > /dev/null
wait_until 120 state hidden || fail "a close request did not hide the window"
running || fail "the program ended on a close request with a tray"
# Each call returns once the program has handled it; the window must then
# stay hidden (a second to let a wrongly asked map reach the screen).
"$tray_host" pointer "$work/items" SecondaryActivate ContextMenu || fail "cannot click the icon"
sleep 1
state hidden || fail "a middle or right click on the icon showed the window"
"$tray_host" pointer "$work/items" Activate || fail "cannot click the icon"
wait_until 120 state shown || fail "a left click on the icon did not bring the window back"
send_close DeziZovav --close > /dev/null
wait_until 120 state hidden || fail "a second close request did not hide the window"
"$tray_host" click "$work/items" "显示 DeziZovav" || fail "cannot click the tray's show item"
wait_until 120 state shown || fail "the tray's show item did not bring the window back"
send_close DeziZovav --close > /dev/null
wait_until 120 state hidden || fail "a third close request did not hide the window"
kill "$tray_pid"; wait "$tray_pid" 2>/dev/null
tray_pid=
wait_until 120 state iconic || fail "the hidden window did not come back minimized when the tray host went away"
"$tray_host" serve "$work/items2" > "$work/tray2.out" 2>&1 &
tray_pid=$!
wait_until 240 test -s "$work/items2" || fail "the tray icon did not register with a new tray host"
"$tray_host" click "$work/items2" "退出 DeziZovav" || fail "cannot click the tray's quit item"
wait_until 120 ended || fail "the tray's quit item did not end the program"
wait "$pid"; code=$?
pid=
[[ $code == 0 ]] || fail "exit code $code after the tray's quit item"
kill "$tray_pid"; wait "$tray_pid" 2>/dev/null
tray_pid=
echo "with a tray: closing hid the window, a left click and the show item brought it back, a lost tray host minimized it, the quit item ended with 0"

# A page process that ends is replaced: the page loads again (its start line
# reaches the log once more) at most three times a minute, each time with one
# log line naming the reason; the fourth time the window shows a plain error
# text instead, and the program goes on. A close there, with no tray and no
# page to ask, still never cuts the back end's own work: during a firmware
# write it minimizes the window, and the write finishes.
# The program's page processes that are not among those already ended.
new_web_processes() {
  local p
  for p in $(web_process "$1"); do
    [[ " $killed " == *" $p "* ]] || echo "$p"
  done
}
has_new_web_process() { [[ -n $(new_web_processes "$1") ]]; }
starts=$(count_in_log "DeziZovav 启动")
ends_before=$(count_in_log "[webview] page process ended")
reloads=$(count_in_log "[webview] page process ended (crashed); loading the page again")
pauses=$(count_in_log "[ota] legacy ota flow control: pause")
rm -f "$ota/call.json" "$ota/call.json.reply"
DEZIZOVAV_SIM_SCENARIO="$ota/scenario-gave-up.json" DEZIZOVAV_SIM_INVOKE="$ota/call.json" \
  "$sim" > "$work/logs/crash.out" 2>&1 &
pid=$!
# The page's first load is waited for; each later page process is ended as
# soon as it exists, so that the three reloads fall within the minute however
# slowly a loaded machine starts a page.
wait_until 180 in_log_at_least "DeziZovav 启动" $((starts + 1)) || fail "the page did not start"
killed=
for i in 1 2 3 4; do
  wait_until 120 has_new_web_process "$pid" || fail "no page process (load $i)"
  fresh=$(new_web_processes "$pid")
  killed="$killed $fresh"
  kill -KILL $fresh
  if (( i < 4 )); then
    wait_until 120 in_log_at_least "[webview] page process ended (crashed); loading the page again" $((reloads + i)) ||
      fail "no log line for the ended page process ($i)"
  fi
done
wait_until 120 in_log_at_least "[webview] page process ended (crashed); already loaded again 3 times within 60 s, the window shows an error text instead" 1 ||
  fail "no log line for the page given up"
running || fail "the program ended with its page process"
import -window root "$out/desktop-page-gave-up.png" || true
has_window DeziZovav || fail "no window after the page was given up"
mv "$ota/write.json.ready" "$ota/call.json"
wait_until 240 in_log_at_least "[ota] legacy ota flow control: pause" $((pauses + 1)) ||
  fail "the write after the page was given up did not reach its data phase: $(cat "$ota/call.json.reply" 2>/dev/null)"
send_close DeziZovav --close > /dev/null || fail "cannot send the close request during the write"
wait_until 120 state iconic || fail "a close during a write, with the page given up, did not minimize the window"
[[ ! -e $ota/call.json.reply ]] || fail "the write ended before the close was handled: $(cat "$ota/call.json.reply")"
running || fail "the program ended on a close during a write with the page given up"
wait_until 240 test -e "$ota/call.json.reply" || fail "the write did not finish after the close"
grep -q '"ok":true' "$ota/call.json.reply" || fail "the write failed after the close: $(cat "$ota/call.json.reply")"
close_ends "with the page given up, after the write"
(( $(count_in_log "[webview] page process ended") == ends_before + 4 )) || fail "not one log line per ended page process: $(logs | grep -F '[webview]')"
echo "page process: loaded again three times with a log line each, then an error text; a close during a write then minimized the window and the write finished"

"$bare" > "$work/logs/bare.out" 2>&1 &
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
kill "$wm_pid"; wait "$wm_pid" 2>/dev/null
echo "desktop Xvfb test: ok"
INNER
chmod +x "$work/inner.sh"

# Without a display the run fails: one line on standard error, exit code 101.
set +e
env -i PATH=/usr/bin:/bin HOME="$work/home" LOCALAPPDATA="$work/local" XDG_RUNTIME_DIR="$work/runtime" \
  "${sanitizer_env[@]}" timeout 60 "$app" > "$work/logs/nodisplay.out" 2>&1
code=$?
set -e
if [[ $code != 101 ]] || ! grep -q "failed to run RQ52 Tools: " "$work/logs/nodisplay.out"; then
  echo "FAIL: without a display: exit code $code, output: $(cat "$work/logs/nodisplay.out")" >&2
  exit 1
fi

mkdir -p "$work/native"/{home,local,config,data,cache}
mkdir -m 700 "$work/native/runtime"
env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin \
  HOME="$work/native/home" TMPDIR="$work/tmp" LOCALAPPDATA="$work/native/local" \
  XDG_CONFIG_HOME="$work/native/config" XDG_DATA_HOME="$work/native/data" XDG_CACHE_HOME="$work/native/cache" \
  XDG_RUNTIME_DIR="$work/native/runtime" LANG=C.UTF-8 \
  SECRET_BACKEND=file SECRET_FILE_TEST_PATH="$work/native/keyring" SECRET_FILE_TEST_PASSWORD=test-only \
  "${sanitizer_env[@]}" timeout 300 dbus-run-session -- xvfb-run -a "$native" 2> "$work/logs/native.err" ||
  { grep -v '^dbus-daemon' "$work/logs/native.err" >&2; exit 1; }
grep -v '^dbus-daemon' "$work/logs/native.err" >&2 || true

mkdir -p "$work/show"/{home,tmp,data}
env -i PATH=/usr/bin:/bin HOME="$work/show/home" TMPDIR="$work/show/tmp" XDG_DATA_HOME="$work/show/data" \
  LANG=C.UTF-8 DZ_FAKE_FILE_MANAGER="$here/../desktop/fake_file_manager.py" \
  "${sanitizer_env[@]}" timeout 300 dbus-run-session -- "$show_file" 2> "$work/logs/show.err" ||
  { grep -v '^dbus-daemon' "$work/logs/show.err" >&2; exit 1; }
grep -v '^dbus-daemon' "$work/logs/show.err" >&2 || true

env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin \
  HOME="$work/home" TMPDIR="$work/tmp" LOCALAPPDATA="$work/local" \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 "${sanitizer_env[@]}" \
  timeout 540 dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" \
  "$work/inner.sh" "$app" "$bare" "$send_close" "$build" "$work" "$here/../desktop/fake_tray_host.py" "$sim" "$wm" "$token" "$here" \
  2> >(grep -v '^dbus-daemon' >&2) || status=$?

if reports=$(sanitizer_reports "$work"/logs/* "$work/cloud/out"); then
  echo "FAIL: sanitizer reports on the standard error of the programs:" >&2
  echo "$reports" >&2
  exit 1
fi
exit "${status:-0}"
