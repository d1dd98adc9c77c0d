#!/usr/bin/env bash
# Times `dezizovav --headless-scan` as a whole process, start to exit, with no
# devices attached, and prints the median in milliseconds.
#   bench/headless/headless_scan.sh [path/to/dezizovav] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=${1:-"$root/build/src/main/dezizovav"}
runs=${2:-200}
[[ -x "$exe" ]] || { echo "no executable at $exe (build first)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LOCALAPPDATA="$work/data"

# The run must succeed and print only the empty scan before it is timed.
out=$("$exe" --headless-scan)
[[ "$out" == "HEADLESS_SCAN_JSON []" ]] || { echo "unexpected output: $out" >&2; exit 1; }

hyperfine --shell=none --warmup 10 --runs "$runs" --export-json "$work/result.json" \
  "$exe --headless-scan" >&2
python3 - "$work/result.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print(f"headless_scan median_ms={r['median'] * 1000:.2f} mean_ms={r['mean'] * 1000:.2f} "
      f"min_ms={r['min'] * 1000:.2f} max_ms={r['max'] * 1000:.2f} runs={len(r['times'])}")
PY
