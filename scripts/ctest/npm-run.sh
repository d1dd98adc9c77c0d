#!/usr/bin/env bash
# Runs an npm script of a folder for CTest: installs the folder's locked
# packages first when they are missing or older than its lock file (under a
# lock, since two build folders may test at once), then `npm run <script>`.
#   scripts/ctest/npm-run.sh <folder> <script>
set -euo pipefail
dir=$1 script=$2
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "npm-run: node and npm are required" >&2
  exit 1
fi
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "npm-run: Node.js 20.19 or newer is required, found $(node --version)" >&2
  exit 1
fi
cd "$dir"
installed=node_modules/.package-lock.json
(
  flock -w 600 9 || { echo "npm-run: $dir is locked by another install" >&2; exit 1; }
  if [[ ! -f $installed || package-lock.json -nt $installed ]]; then
    npm ci --no-audit --no-fund
  fi
) 9<package-lock.json
exec npm run "$script"
