#!/usr/bin/env bash
# Runs scripts/install-deps.sh against stub commands (dpkg-query, apt-get,
# apt-cache, node, npm) to check what it does with the Node.js a machine has:
# it accepts only versions that every range of the page's tools in
# ui/package-lock.json accepts, and stops with one line before it installs
# anything otherwise; it installs npm when no npm command exists, Debian's
# nodejs only when that one is accepted, and neither with DEZIZOVAV_PAGE=OFF.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/dz-install-deps-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
cases=0

# Only the basic tools the script and the stubs use, so the machine's own node
# and npm are not seen.
tools=$work/tools
mkdir -p "$tools"
for t in bash cat sed tr sort dirname head id chmod; do ln -s "$(command -v "$t")" "$tools/$t"; done

# run_case NAME NODE HAS_NPM CANDIDATE PAGE WANT_RC WANT_INSTALLED WANT_LINE [FROM]
#   NODE       the version `node --version` prints, or - for no node command
#   FROM       where that node comes from: debian (its nodejs package, the
#              default) or elsewhere (nvm, a tarball: no nodejs package)
#   CANDIDATE  what `apt-cache policy nodejs` offers (Debian's version text)
#   PAGE       the DEZIZOVAV_PAGE value, or - for none
#   WANT_INSTALLED  which of nodejs and npm apt-get installs ("nodejs npm", "npm" or "")
#   WANT_LINE  the beginning of the one line about Node.js, or "" for no such line
run_case() {
  cases=$((cases + 1))
  local name=$1 version=$2 has_npm=$3 candidate=$4 page=$5 want_rc=$6 want_installed=$7 want_line=$8 from=${9:-debian}
  local stubs=$work/$name
  mkdir -p "$stubs"
  # Every package named is installed, but nodejs when there is no node or
  # it comes from elsewhere.
  local absent=
  [[ $version == - || $from == elsewhere ]] && absent=nodejs
  printf '#!/bin/sh\nfor p in "$@"; do case $p in -*|%s) ;; *) printf "%%s\\tinstall ok installed\\n" "$p";; esac; done\n' \
    "${absent:-_}" > "$stubs/dpkg-query"
  # apt-get logs its calls; installing nodejs brings Debian's node.
  printf '#!/bin/sh\necho "$*" >> "%s/apt.log"\ncase " $* " in *" install "*" nodejs "*) printf "#!/bin/sh\\necho v%s\\n" > "%s/node"; chmod +x "%s/node";; esac\n' \
    "$stubs" "${candidate%%[-+~]*}" "$stubs" "$stubs" > "$stubs/apt-get"
  printf '#!/bin/sh\nprintf "nodejs:\\n  Installed: (none)\\n  Candidate: %s\\n"\n' "$candidate" > "$stubs/apt-cache"
  printf '#!/bin/sh\nexec "$@"\n' > "$stubs/sudo"
  [[ $version != - ]] && printf '#!/bin/sh\necho v%s\n' "$version" > "$stubs/node"
  [[ $has_npm == yes ]] && printf '#!/bin/sh\necho 10.0.0\n' > "$stubs/npm"
  chmod +x "$stubs"/*
  local -a env=(PATH="$stubs:$tools")
  [[ $page != - ]] && env+=(DEZIZOVAV_PAGE="$page")
  local out rc
  out=$(env -i "${env[@]}" bash "$root/scripts/install-deps.sh" 2>&1)
  rc=$?
  local installed= line
  while read -r line; do
    [[ $line == install\ * ]] || continue
    [[ " $line " == *" nodejs "* ]] && installed+=" nodejs"
    [[ " $line " == *" npm "* ]] && installed+=" npm"
  done < <(cat "$stubs/apt.log" 2>/dev/null)
  installed=${installed# }
  local problem=
  [[ $rc == "$want_rc" ]] || problem+=" exit $rc, wanted $want_rc;"
  [[ $installed == "$want_installed" ]] || problem+=" installed '$installed', wanted '$want_installed';"
  if [[ -n $want_line ]]; then
    [[ $out == *"$want_line"* ]] || problem+=" output lacks '$want_line';"
    [[ $(printf '%s\n' "$out" | sed -n '/Node\.js/p' | sed -n '$=') == 1 ]] || problem+=" not one line about Node.js;"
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

need="; the page's build tools need a Node.js that"
deb12=18.20.4+dfsg-1~deb12u1
deb13=20.19.2+dfsg-1
# A Node.js the tools refuse stops the script before anything is installed,
# npm included.
run_case debian12_node18_without_npm 18.20.4 no "$deb12" - 1 "" "install-deps: Node.js 18.20.4 found$need"
run_case node20_18_is_too_old 20.18.1 yes "$deb12" - 1 "" "install-deps: Node.js 20.18.1 found$need"
run_case node20_19_0_with_npm 20.19.0 yes "$deb12" - 0 "" ""
run_case node20_19_0_without_npm 20.19.0 no "$deb12" - 0 "npm" ""
run_case node21_7_between_ranges 21.7.3 yes "$deb12" - 1 "" "install-deps: Node.js 21.7.3 found$need jsdom (^20.19.0 || ^22.13.0 || >=24.0.0), vite ("
run_case node22_12_refused_by_jsdom 22.12.0 yes "$deb12" - 1 "" "install-deps: Node.js 22.12.0 found$need jsdom ("
run_case node22_13 22.13.0 yes "$deb12" - 0 "" ""
run_case node23 23.11.0 no "$deb12" - 1 "" "install-deps: Node.js 23.11.0 found$need jsdom ("
run_case node24_0 24.0.0 no "$deb12" - 0 "npm" ""
# A Node.js installed another way is used as it is: Debian's nodejs is not
# put beside it, accepted or not.
run_case node24_from_elsewhere 24.1.0 yes "$deb12" - 0 "" "" elsewhere
run_case node22_12_from_elsewhere 22.12.0 yes "$deb12" - 1 "" "install-deps: Node.js 22.12.0 found$need jsdom (" elsewhere
# Without a Node.js, Debian's must do: Debian 12's is refused before anything
# is installed, Debian 13's is installed with its npm.
run_case no_node_debian12 - no "$deb12" - 1 "" "install-deps: no Node.js found and Debian's nodejs is 18.20.4$need"
run_case no_node_debian13 - no "$deb13" - 0 "nodejs npm" ""
run_case no_node_none_offered - no "(none)" - 1 "" "install-deps: no Node.js found and Debian offers none$need"
# A build without the page needs neither.
run_case page_off_without_node - no "$deb12" OFF 0 "" ""
run_case page_off_old_node 18.20.4 no "$deb12" off 0 "" ""

echo "$(( cases - failures )) passed, $failures failed"
(( failures == 0 ))
