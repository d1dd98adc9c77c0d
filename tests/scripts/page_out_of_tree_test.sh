#!/usr/bin/env bash
# A build folder builds the page in its own workspace: configuring a fresh
# folder and building its pages (targets dz_page and dz_test_host_page_files)
# installs the page's packages and writes the bundles under that folder, and
# writes nothing into ui/ (no bundle folder appears or changes; ui/node_modules
# is neither needed nor made). Its configure-time globs never walk ui/ as a
# whole, where another build's or the page's own "npm ci" changes
# ui/node_modules while this one configures. The folder is configured with
# CMake's default generator (Unix Makefiles), while every other build here
# uses Ninja: the page targets build with both. It is configured with a
# download origin of its own, and its page carries that origin, and no other,
# as its default download site.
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
env -u CMAKE_GENERATOR cmake -S "$src" -B "$work/b" -DDZ_NPM="$npm" -DDEZIZOVAV_BENCH=OFF \
  -DDEZIZOVAV_GLOBAL_DOWNLOAD_ORIGIN="$origin" \
  > "$work/configure.log" 2>&1 || { tail -30 "$work/configure.log"; fail "configure failed"; }
generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$work/b/CMakeCache.txt")
[[ $generator == "Unix Makefiles" ]] || fail "configured with \"$generator\", not the default generator"
walking=$(grep -E "^file\(GLOB_RECURSE NEW_GLOB .*\"$ui/[^/\"]*\"" "$work/b/CMakeFiles/VerifyGlobs.cmake")
[[ -z $walking ]] || fail "configure globs walk all of ui/: $walking"

cmake --build "$work/b" --target dz_page dz_test_host_page_files -j 2 > "$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log"; fail "page build failed"; }
[[ -f $work/b/page/dist/index.html ]] || fail "no bundle in the build folder's workspace"
[[ -f $work/b/page/dist-test-host/index.html ]] || fail "no test host bundle in the build folder's workspace"
[[ -f $work/b/page/node_modules/.package-lock.json ]] || fail "the packages were not installed in the workspace"
script=$(cat "$work"/b/page/dist/assets/*.js)
[[ $script == *"\"$origin\""* || $script == *"'$origin'"* || $script == *"\`$origin\`"* ]] ||
  fail "the page does not carry the configured download origin $origin"
[[ $script != *download-global.invalid* ]] || fail "the page still carries the default download origin"
after=$(snapshot)
[[ $before == "$after" ]] || fail "the build changed ui/: $(diff <(echo "$before") <(echo "$after") | head -20)"
echo "page out of tree: passed"
