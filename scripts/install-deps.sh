#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# The package names are listed one per line in scripts/deps/*.txt (# starts a
# comment). Idempotent: when everything is present it touches nothing.
# Debian's own nodejs package does not bring npm, so npm is installed too when
# no npm command exists. The page's build tools need the Node.js version named
# in ui/package.json: an older one stops the script with one line that says so.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

mapfile -t wanted < <(cat "$here"/deps/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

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
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]} > 0)); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  echo "install-deps: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The lowest version the page's tools accept, as ui/package.json states it
# ("engines": {"node": ">=X.Y"}).
needed=$(sed -n 's/.*"node"[[:space:]]*:[[:space:]]*">=\([0-9.]*\)".*/\1/p' "$root/ui/package.json")
found=$(node --version 2>/dev/null | sed 's/^v//' || true)
if [[ -n $needed ]]; then
  if [[ -z $found ]]; then
    echo "install-deps: no Node.js found; the page's build tools need Node.js $needed or newer" >&2
    exit 1
  fi
  if [[ $(printf '%s\n%s\n' "$needed" "$found" | sort -V | head -n 1) != "$needed" ]]; then
    echo "install-deps: Node.js $found found; the page's build tools need Node.js $needed or newer" >&2
    exit 1
  fi
fi
