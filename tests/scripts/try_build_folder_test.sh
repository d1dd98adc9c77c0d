#!/usr/bin/env bash
# scripts/try.sh given a folder that is not a configured build folder (a typo,
# a folder that does not exist, an empty one) stops at once with one line and
# makes nothing: no folder, no npm, no build.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/dz-try-folder-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir "$work/empty"
for folder in "$work/nonexistent/build" "$work/empty" buidl; do
  # A relative folder is taken from the working folder, as a typed one is.
  (cd "$work" && DISPLAY=:0 timeout 60 bash "$root/scripts/try.sh" "$folder") > "$work/out" 2> "$work/err"
  code=$?
  want="try: $folder is not a build folder (it has no CMakeCache.txt); give a configured build folder, or none for $root/build"
  [[ $code == 1 && $(cat "$work/err") == "$want" && ! -s $work/out ]] ||
    fail "$folder: exit $code, stderr '$(cat "$work/err")'"
done
[[ ! -e $work/nonexistent && ! -e $work/buidl && -z $(ls -A "$work/empty") ]] ||
  fail "a refused folder was made or written: $(cd "$work" && find . -mindepth 1 | grep -v '^./\(out\|err\)$')"

((failures == 0)) && echo "try build folder: all passed"
exit $((failures > 0))
