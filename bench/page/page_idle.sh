#!/usr/bin/env bash
# Idle cost of the page on the home screen: dezizovav-sim with the RX+TX
# scenario under a virtual X server, signed in against the fake account
# service. Prints the CPU time of the program and
# its web view processes over 60 s as a percentage of one core, and their
# resident size beside dz_bare_webview showing an empty page in the same run.
#   page_idle.sh <build dir> [seconds, default 60]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
app=$build/tests/sim/app/dezizovav-sim
bare=$build/tests/e2e/dz_bare_webview
cloud=$build/tests/fakes/dz_fake_cloud_service
for f in "$app" "$bare" "$cloud"; do [[ -x $f ]] || { echo "missing $f" >&2; exit 1; }; done
work=$(mktemp -d "${TMPDIR:-/tmp}/dz-page-idle-XXXXXX")
cloud_pid=
trap '[[ -n $cloud_pid ]] && kill "$cloud_pid" 2>/dev/null; rm -rf "$work" 2>/dev/null || true' EXIT
mkdir -p "$work"/{home,tmp,local,config,data,cache}
mkdir -m 700 "$work/runtime"
source "$root/tests/e2e/signed_in_cloud.sh"

cat > "$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -uo pipefail
app=$1 bare=$2 seconds=$3
descendants() {
  echo "$1"
  local c
  for c in $(ps -o pid= --ppid "$1" 2>/dev/null); do descendants "$c"; done
}
# Clock ticks of user and system time of a process tree.
tree_ticks() {
  local total=0 p fields
  for p in $(descendants "$1"); do
    fields=$(cut -d' ' -f14,15 "/proc/$p/stat" 2>/dev/null) || continue
    total=$(( total + ${fields% *} + ${fields#* } ))
  done
  echo "$total"
}
tree_rss() {
  local total=0 p
  for p in $(descendants "$1"); do total=$(( total + $(ps -o rss= -p "$p" 2>/dev/null || echo 0) )); done
  echo "$total"
}
"$app" > /dev/null 2>&1 &
pid=$!
sleep 15  # start, first scan, reads and the first paint
t0=$(tree_ticks "$pid"); s0=$(date +%s.%N)
sleep "$seconds"
t1=$(tree_ticks "$pid"); s1=$(date +%s.%N)
app_rss=$(tree_rss "$pid")
kill "$pid"; wait "$pid" 2>/dev/null
"$bare" > /dev/null 2>&1 &
bpid=$!
sleep 15
bare_rss=$(tree_rss "$bpid")
kill "$bpid"; wait "$bpid" 2>/dev/null
hz=$(getconf CLK_TCK)
awk -v t="$((t1 - t0))" -v hz="$hz" -v a="$s0" -v b="$s1" -v ar="$app_rss" -v br="$bare_rss" 'BEGIN {
  printf "PAGE_IDLE cpu_percent_of_one_core=%.2f over %.0fs\n", 100 * t / hz / (b - a), b - a
  printf "PAGE_IDLE rss_kib app_tree=%d bare_webview_tree=%d ratio=%.2f\n", ar, br, ar / br
}'
INNER
chmod +x "$work/inner.sh"
env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin \
  HOME="$work/home" TMPDIR="$work/tmp" LOCALAPPDATA="$work/local" \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 \
  DEZIZOVAV_SIM_SCENARIO="$root/tests/e2e/scenario_page.json" \
  DEZIZOVAV_TEST_SETTINGS="$work/cloud/settings.json" DEZIZOVAV_SIM_TOKEN="$token" \
  SECRET_BACKEND=file SECRET_FILE_TEST_PATH="$work/keyring" SECRET_FILE_TEST_PASSWORD=test-only \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" \
  "$work/inner.sh" "$app" "$bare" "$seconds" 2> >(grep -v '^dbus-daemon\|SpiRegistry' >&2)
