#!/usr/bin/env bash
# Headless runs of dezizovav leave the web engine alone: with no device
# attached, `--headless-scan` under a 200000 KiB address-space limit prints
# the empty scan and exits 0; the dynamic loader opens no GTK or WebKit
# library during a whole scan, and in a plain build no library but the C
# library's own (the others are linked in, so starting up relocates no shared
# library); the memory map of a running headless mode holds no GTK or WebKit
# library either. Without the desktop program beside it, the desktop path
# fails with one line and exit code 101.
#   headless_without_web_engine.sh <path/to/dezizovav> [--sanitizer-build]
# (a sanitizer build runs without the limit, as its shadow memory needs more
# address space, and links its libraries shared)
set -uo pipefail
exe=$(realpath "$1")
limit=1
[[ ${2:-} == --sanitizer-build ]] && limit=0
work=$(mktemp -d "${TMPDIR:-/tmp}/dz-headless-XXXXXX")
pid=
trap '[[ -n $pid ]] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export LOCALAPPDATA="$work/local"
fail() { echo "FAIL: $*" >&2; exit 1; }
web_engine='libwebkit2gtk|libjavascriptcoregtk|libgtk-3|libgdk-3|libayatana'

if (( limit )); then
  out=$(ulimit -v 200000; "$exe" --headless-scan 2> "$work/err")
  code=$?
else
  out=$("$exe" --headless-scan 2> "$work/err")
  code=$?
fi
[[ $code == 0 && $out == "HEADLESS_SCAN_JSON []" ]] ||
  fail "scan under the address-space limit: exit $code, output '$out', errors: $(cat "$work/err")"

LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" "$exe" --headless-scan > /dev/null 2>&1 || fail "scan with LD_DEBUG failed"
opened=$(grep -h "file=" "$work"/ld.* | grep -oE 'file=[^ ]+' | sort -u)
[[ -n $opened ]] || fail "LD_DEBUG reported no library at all"
if grep -qE "$web_engine" <<< "$opened"; then fail "a headless scan loaded: $(grep -E "$web_engine" <<< "$opened")"; fi
if (( limit )); then
  others=$(grep -vE '^file=(libc|libm)\.so\.6$' <<< "$opened")
  [[ -z $others ]] || fail "a headless scan loaded more than the C library: $(tr '\n' ' ' <<< "$others")"
fi

# A mode that looks for a device keeps running until its deadline: read its
# map once it scans, which its HID worker thread shows.
"$exe" --headless-info > /dev/null 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  grep -qs rq52-hid-worker /proc/"$pid"/task/*/comm && break
  sleep 0.1
done
grep -qs rq52-hid-worker /proc/"$pid"/task/*/comm || fail "the headless run did not start scanning"
maps=$(cat "/proc/$pid/maps" 2>/dev/null)
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=
grep -q libc.so <<< "$maps" || fail "the headless run's memory map could not be read"
if grep -qE "$web_engine" <<< "$maps"; then fail "a headless run maps: $(grep -oE "[^ ]*($web_engine)[^ ]*" <<< "$maps" | sort -u)"; fi

mkdir "$work/alone"
cp "$exe" "$work/alone/dezizovav"
"$work/alone/dezizovav" > "$work/alone.out" 2>&1
code=$?
[[ $code == 101 ]] && grep -q "^dezizovav: failed to run RQ52 Tools: cannot start $work/alone/dezizovav-desktop: " "$work/alone.out" ||
  fail "without the desktop program: exit $code, output: $(cat "$work/alone.out")"
echo "headless without the web engine: ok ($(wc -l <<< "$opened") libraries opened by a scan)"
