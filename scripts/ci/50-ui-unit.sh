#!/usr/bin/env bash
# The page: install its locked npm dependencies, run its unit tests, build it
# and check that the build holds exactly the page's fixed file set.
set -euo pipefail
cd "$(dirname "$0")/../../ui"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "ui: node and npm are required" >&2
  exit 1
fi
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "ui: Node.js 20.19 or newer is required, found $(node --version)" >&2
  exit 1
fi

npm ci --no-audit --no-fund
npm test
npm run build
