#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# The package names are listed one per line in scripts/deps/*.txt (# starts a
# comment). Idempotent: when everything is present it touches nothing.
#
# The page (ui/) is built with Node.js and npm. Before anything is installed,
# the Node.js in use (or, when there is none, the one Debian would install) is
# checked against the versions the page's tools declare in ui/package-lock.json
# ("engines"); one they do not all accept stops the script with one line that
# names it and their ranges. Debian's nodejs is installed only when there is
# no Node.js; it does not bring npm, so npm is installed too when no npm
# command exists.
#
# DEZIZOVAV_PAGE=OFF (as for CMake's -DDEZIZOVAV_PAGE=OFF) sets up a build
# without the page: Node.js and npm are neither checked nor installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

page=ON
case ${DEZIZOVAV_PAGE:-ON} in
  [Oo][Nn] | 1 | [Yy] | [Yy][Ee][Ss] | [Tt][Rr][Uu][Ee]) page=ON ;;
  [Oo][Ff][Ff] | 0 | [Nn] | [Nn][Oo] | [Ff][Aa][Ll][Ss][Ee]) page=OFF ;;
  *)
    echo "install-deps: DEZIZOVAV_PAGE=$DEZIZOVAV_PAGE: expected ON or OFF" >&2
    exit 1
    ;;
esac

# --- Node.js versions -------------------------------------------------------

# "v22.13.1" -> "22 13 1" (missing parts 0, anything after '-' or '+' dropped).
version_parts() {
  local v=${1#v} major minor patch
  v=${v%%[-+]*}
  IFS=. read -r major minor patch _ <<< "$v"
  echo "${major:-0} ${minor:-0} ${patch:-0}"
}

# Compares the first N parts of two "a b c" versions: prints -1, 0 or 1.
compare_parts() {
  local -a a=($1) b=($2)
  local n=$3 i
  for ((i = 0; i < n; i++)); do
    if ((a[i] < b[i])); then echo -1; return; fi
    if ((a[i] > b[i])); then echo 1; return; fi
  done
  echo 0
}

# Whether version parts "a b c" meet one comparator of a range (npm's forms:
# >=, >, <=, <, =, ^, ~ or a bare version, partial versions and x included).
# An unknown form is not met.
meets_comparator() {
  local have=$1 comparator=$2 op
  local form='^(>=|<=|>|<|=|\^|~)?v?([0-9]+)(\.([0-9]+|x|X|\*))?(\.([0-9]+|x|X|\*))?$'
  [[ $comparator == "*" || $comparator == x || $comparator == X ]] && return 0
  [[ $comparator =~ $form ]] || return 1
  op=${BASH_REMATCH[1]}
  local -a want=("${BASH_REMATCH[2]}" "${BASH_REMATCH[4]}" "${BASH_REMATCH[6]}")
  # The number of parts given (an x ends them).
  local n=0 part
  for part in "${want[@]}"; do
    [[ $part =~ ^[0-9]+$ ]] || break
    n=$((n + 1))
  done
  local -a full=("${want[0]}" 0 0)
  ((n > 1)) && full[1]=${want[1]}
  ((n > 2)) && full[2]=${want[2]}
  local c
  c=$(compare_parts "$have" "${full[*]}" "$n")
  case $op in
    ">=") ((c >= 0)) ;;
    ">") ((c > 0)) ;;
    "<=") ((c <= 0)) ;;
    "<") ((c < 0)) ;;
    "" | "=") ((c == 0)) ;;
    "^" | "~")
      (($(compare_parts "$have" "${full[*]}" 3) >= 0)) || return 1
      # The part that may not change: the first non-zero one for ^ (of those
      # given), the minor for ~ when given, else the major.
      local keep=1
      if [[ $op == "^" ]]; then
        keep=1
        ((full[0] == 0 && n > 1)) && keep=2
        ((full[0] == 0 && full[1] == 0 && n > 2)) && keep=3
      else
        ((n > 1)) && keep=2
      fi
      (($(compare_parts "$have" "${full[*]}" "$keep") == 0))
      ;;
  esac
}

# Whether a version meets an npm range: alternatives joined by "||", each a
# list of comparators that must all hold.
meets_range() {
  local have range=$2 alternative comparator ok
  local -a comparators
  have=$(version_parts "$1")
  # ">= 20" is ">=20".
  range=$(sed 's/\([<>=^~]\)[[:space:]]*/\1/g' <<< "$range")
  while [[ -n $range ]]; do
    alternative=${range%%||*}
    if [[ $alternative == "$range" ]]; then range=; else range=${range#*||}; fi
    ok=0
    read -ra comparators <<< "$alternative"
    for comparator in "${comparators[@]}"; do
      meets_comparator "$have" "$comparator" || { ok=1; break; }
    done
    ((ok == 0)) && return 0
  done
  return 1
}

# The Node.js ranges of the page and of each package it names (dependencies
# and devDependencies), one "name<TAB>range" line each.
page_node_ranges() {
  local package=$root/ui/package.json lock=$root/ui/package-lock.json name range
  range=$(sed -n '/"engines": {/,/}/s/^ *"node": *"\(.*\)",\{0,1\}$/\1/p' "$package" | head -n 1)
  [[ -n $range ]] && printf 'the page\t%s\n' "$range"
  [[ -f $lock ]] || return 0
  while read -r name; do
    range=$(sed -n "/^    \"node_modules\/${name//\//\\/}\": {/,/^    }/s/^ *\"node\": *\"\(.*\)\",\{0,1\}$/\1/p" "$lock" | head -n 1)
    [[ -n $range ]] && printf '%s\t%s\n' "$name" "$range"
  done < <(sed -n '/"\(dependencies\|devDependencies\)": {/,/}/s/^ *"\([^"]*\)": *".*/\1/p' "$package")
  return 0
}

# Checks a Node.js version against every range; prints what the line about it
# says ("... need a Node.js that vite (...) and jsdom (...) accept") and
# fails when one of them refuses it (all of them when the version is empty).
node_refusal=
check_node() {
  local version=$1 name range
  local -a refused=()
  while IFS=$'\t' read -r name range; do
    if [[ -z $version ]] || ! meets_range "$version" "$range"; then refused+=("$name ($range)"); fi
  done < <(page_node_ranges)
  ((${#refused[@]} == 0)) && return 0
  local list=${refused[0]} i
  for ((i = 1; i < ${#refused[@]}; i++)); do
    if ((i == ${#refused[@]} - 1)); then list+=" and ${refused[i]}"; else list+=", ${refused[i]}"; fi
  done
  node_refusal="the page's build tools need a Node.js that $list accept"
  return 1
}

# Stops with one line: what was found, and what check_node refused.
refuse_node() {
  echo "install-deps: $1; $node_refusal" >&2
  exit 1
}

# --- Packages ---------------------------------------------------------------

mapfile -t wanted < <(cat "$here"/deps/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

found=
if [[ $page == ON ]]; then
  found=$(node --version 2>/dev/null | sed 's/^v//' || true)
  if [[ -n $found ]] && ! check_node "$found"; then refuse_node "Node.js $found found"; fi
fi
# Debian's nodejs is wanted only for a page build on a machine without a
# Node.js: one installed another way (nvm, a tarball) is used as it is, and
# Debian's older one is not put beside it.
if [[ $page == OFF || -n $found ]]; then
  mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | sed '/^nodejs$/d')
fi

# One query for every package: the names that are installed.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  [[ $status == "install ok installed" ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
  [[ -n ${installed[$pkg]:-} ]] || missing+=("$pkg")
done
# A Node.js from elsewhere (with its own npm) is left alone.
if [[ $page == ON ]]; then
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi

if ((${#missing[@]} > 0)); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  # Without a Node.js, the one Debian would install must do.
  if [[ $page == ON && -z $found ]]; then
    candidate=$(apt-cache policy nodejs 2>/dev/null | sed -n 's/^ *Candidate: *//p' | head -n 1)
    candidate=$(sed 's/^[0-9]*://; s/[-+~].*//' <<< "$candidate")
    [[ $candidate == "(none)" ]] && candidate=
    if ! check_node "$candidate"; then
      if [[ -n $candidate ]]; then
        refuse_node "no Node.js found and Debian's nodejs is $candidate"
      fi
      refuse_node "no Node.js found and Debian offers none"
    fi
  fi
  echo "install-deps: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ $page == ON ]]; then
  found=$(node --version 2>/dev/null | sed 's/^v//' || true)
  if ! check_node "$found"; then
    if [[ -n $found ]]; then refuse_node "Node.js $found found"; fi
    refuse_node "no Node.js found"
  fi
fi
