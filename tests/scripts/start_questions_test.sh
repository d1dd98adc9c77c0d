#!/usr/bin/env bash
# The real dezizovav answers --help, -h and --version, and a first argument
# that looks like a headless mode but names none, by itself: exit 0 (1 for
# the unknown mode) with its text at once, without a display and without
# starting the desktop program (which would say it cannot open the display);
# a text that cannot be written fails.
#   start_questions_test.sh <path/to/dezizovav> <project version>
set -uo pipefail
exe=$1 version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/dz-start-questions-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run NAME ARGS...: runs the program with no display, bounded in time.
run() {
  local name=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY LOCALAPPDATA="$work/local" timeout 60 "$exe" "$@" \
    > "$work/$name.out" 2> "$work/$name.err"
  echo $?
}

modes='--headless-scan, --headless-tree, --headless-info, --headless-settings, --headless-rf-pair, --headless-pair-info, --headless-ota, --headless-serial-scan, --headless-serial-detect, --headless-serial-ota, --headless-ui-input, --headless-ui-state, --headless-ui-capture, --headless-ui-batch'

code=$(run typo --headless-scna --device-path x)
want="HEADLESS_FAIL unknown headless mode --headless-scna; modes: $modes"
[[ $code == 1 && $(cat "$work/typo.err") == "$want" && ! -s $work/typo.out ]] ||
  fail "--headless-scna: exit $code, stdout '$(cat "$work/typo.out")', stderr '$(cat "$work/typo.err")'"

# A mode name with a line feed in it cannot add a result line of its own.
code=$(run forged $'--headless-scan\nHEADLESS_SCAN_DEVICE path=forged')
want="HEADLESS_FAIL unknown headless mode --headless-scan\\nHEADLESS_SCAN_DEVICE path=forged; modes: $modes"
[[ $code == 1 && $(cat "$work/forged.err") == "$want" && $(wc -l < "$work/forged.err") == 1 ]] ||
  fail "forged mode name: exit $code, stderr '$(cat "$work/forged.err")'"

code=$(run version --version)
[[ $code == 0 && $(cat "$work/version.out") == "dezizovav $version" && ! -s $work/version.err ]] ||
  fail "--version: exit $code, stdout '$(cat "$work/version.out")', stderr '$(cat "$work/version.err")'"

for flag in --help -h; do
  code=$(run help "$flag")
  [[ $code == 0 && ! -s $work/help.err ]] || fail "$flag: exit $code, stderr '$(cat "$work/help.err")'"
  head -n 1 "$work/help.out" | grep -q '^Usage: dezizovav' || fail "$flag: no usage line: $(head -n 3 "$work/help.out")"
  for mode in ${modes//,/}; do
    grep -q -- "^  $mode\b" "$work/help.out" || fail "$flag does not list $mode"
  done
done

# A text that cannot be written (standard output on a full device) is no
# success: exit 1 with one line on standard error.
for flag in --help --version; do
  env -u DISPLAY -u WAYLAND_DISPLAY LOCALAPPDATA="$work/local" timeout 60 "$exe" "$flag" > /dev/full 2> "$work/full.err"
  code=$?
  want="dezizovav: cannot write to standard output: No space left on device (os error 28)"
  [[ $code == 1 && $(cat "$work/full.err") == "$want" ]] ||
    fail "$flag > /dev/full: exit $code, stderr '$(cat "$work/full.err")'"
done

((failures == 0)) && echo "start questions: all passed"
exit $((failures > 0))
