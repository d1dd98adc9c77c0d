#!/usr/bin/env bash
# Runs scripts/install-deps.sh against stub commands (dpkg-query, apt-get,
# node, npm) to check what it does with the Node.js a machine has: installs
# npm when no npm command exists, and stops with one line naming both versions
# when Node.js is older than the page's tools need.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/dz-install-deps-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
cases=0

# Only the basic tools the script uses, so the machine's own npm is not seen.
tools=$work/tools
mkdir -p "$tools"
for t in bash cat sed tr sort dirname head id; do ln -s "$(command -v "$t")" "$tools/$t"; done

# run_case NAME NODE_VERSION HAS_NPM WANT_RC WANT_NPM_INSTALL WANT_LINE
run_case() {
  cases=$((cases + 1))
  local name=$1 version=$2 has_npm=$3 want_rc=$4 want_npm=$5 want_line=$6
  local stubs=$work/$name
  mkdir -p "$stubs"
  # Every package named is installed (options start with '-').
  printf '#!/bin/sh\nfor p in "$@"; do case $p in -*) ;; *) printf "%%s\\tinstall ok installed\\n" "$p";; esac; done\n' > "$stubs/dpkg-query"
  printf '#!/bin/sh\necho "$*" >> "%s/apt.log"\n' "$stubs" > "$stubs/apt-get"
  printf '#!/bin/sh\nexec "$@"\n' > "$stubs/sudo"
  printf '#!/bin/sh\necho v%s\n' "$version" > "$stubs/node"
  [[ $has_npm == yes ]] && printf '#!/bin/sh\necho 10.0.0\n' > "$stubs/npm"
  chmod +x "$stubs"/*
  local out rc
  out=$(PATH="$stubs:$tools" bash "$root/scripts/install-deps.sh" 2>&1)
  rc=$?
  local installed=no
  grep -q '^install .*\bnpm\b' "$stubs/apt.log" 2>/dev/null && installed=yes
  local problem=
  [[ $rc == "$want_rc" ]] || problem+=" exit $rc, wanted $want_rc;"
  [[ $installed == "$want_npm" ]] || problem+=" npm installed: $installed, wanted $want_npm;"
  if [[ -n $want_line ]]; then
    [[ $out == *"$want_line"* ]] || problem+=" output lacks '$want_line';"
    [[ $(printf '%s\n' "$out" | grep -c 'Node.js') == 1 ]] || problem+=" not one line about Node.js;"
  elif [[ $out == *Node.js* ]]; then
    problem+=" unexpected Node.js line;"
  fi
  if [[ -n $problem ]]; then
    echo "FAIL $name:$problem"; printf '%s\n' "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

run_case debian12_node18_without_npm 18.20.4 no 1 yes \
  "install-deps: Node.js 18.20.4 found; the page's build tools need Node.js 20.19 or newer"
run_case node20_18_is_too_old 20.18.1 yes 1 no \
  "install-deps: Node.js 20.18.1 found; the page's build tools need Node.js 20.19 or newer"
run_case node20_19_with_npm 20.19.0 yes 0 no ""
run_case node20_19_without_npm 20.19.0 no 0 yes ""
run_case node22 22.3.0 yes 0 no ""

echo "$(( cases - failures )) passed, $failures failed"
(( failures == 0 ))
