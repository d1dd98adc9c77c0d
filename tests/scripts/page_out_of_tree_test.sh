#!/usr/bin/env bash
# A build folder builds the page in its own workspace: configuring a fresh
# folder and building its page (target dz_page) installs the page's packages
# and writes the bundle under that folder, and writes nothing into ui/ (no
# bundle folder appears or changes; ui/node_modules is neither needed nor
# made). Its configure-time globs never walk ui/ as a whole, where another
# build's or the page's own "npm ci" changes ui/node_modules while this one
# configures. The folder is configured with a download origin of its own,
# and its page carries that origin, and no other, as its default download site.
#   page_out_of_tree_test.sh <source dir> <npm>
set -uo pipefail
src=$(realpath "$1")
npm=$2
ui=$src/ui
work=$(mktemp -d "${TMPDIR:-/tmp}/dz-page-build-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# What ui/ holds of its own before and after, past its sources (which no
# build writes) and node_modules (which the page's own tests may install at
# the same time).
snapshot() {
  local f
  for f in "$ui"/* "$ui"/.[!.]*; do
    [[ -e $f ]] || continue
    case ${f##*/} in node_modules | src | public | scripts | test_support) continue ;; esac
    find "$f" -printf '%p %s %T@\n' 2>/dev/null
  done | sort
}
before=$(snapshot)

origin=https://downloads.configured.example
cmake -S "$src" -B "$work/b" -G Ninja -DDZ_NPM="$npm" -DDEZIZOVAV_TESTS=OFF -DDEZIZOVAV_BENCH=OFF \
  -DDEZIZOVAV_GLOBAL_DOWNLOAD_ORIGIN="$origin" \
  > "$work/configure.log" 2>&1 || { tail -30 "$work/configure.log"; fail "configure failed"; }
walking=$(grep -E "^file\(GLOB_RECURSE NEW_GLOB .*\"$ui/[^/\"]*\"" "$work/b/CMakeFiles/VerifyGlobs.cmake")
[[ -z $walking ]] || fail "configure globs walk all of ui/: $walking"

cmake --build "$work/b" --target dz_page > "$work/build.log" 2>&1 || { tail -40 "$work/build.log"; fail "page build failed"; }
[[ -f $work/b/page/dist/index.html ]] || fail "no bundle in the build folder's workspace"
[[ -f $work/b/page/node_modules/.package-lock.json ]] || fail "the packages were not installed in the workspace"
script=$(cat "$work"/b/page/dist/assets/*.js)
[[ $script == *"\"$origin\""* || $script == *"'$origin'"* || $script == *"\`$origin\`"* ]] ||
  fail "the page does not carry the configured download origin $origin"
[[ $script != *download-global.invalid* ]] || fail "the page still carries the default download origin"
after=$(snapshot)
[[ $before == "$after" ]] || fail "the build changed ui/: $(diff <(echo "$before") <(echo "$after") | head -20)"
echo "page out of tree: passed"
