#!/usr/bin/env bash
# Times `dezizovav --headless-scan` as a whole process, start to exit, with no
# devices attached, beside a C program that only calls hid_enumerate, in the
# same hyperfine run; prints both medians and their ratio.
#   bench/headless/headless_scan.sh [build dir] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-200}
exe=$build/src/main/dezizovav
ref=$build/bench/headless/dz_bench_hid_enumerate
for f in "$exe" "$ref"; do [[ -x $f ]] || { echo "no executable at $f (build first)" >&2; exit 1; }; done
command -v hyperfine >/dev/null || { echo "hyperfine is missing (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dz-bench-headless-XXXXXX")
trap 'rm -rf "$work"' EXIT
export LOCALAPPDATA="$work/data"

# The runs must succeed and see no device before they are timed.
out=$("$exe" --headless-scan)
[[ "$out" == "HEADLESS_SCAN_JSON []" ]] || { echo "unexpected output: $out" >&2; exit 1; }
[[ "$("$ref")" == 0 ]] || { echo "the reference program sees devices" >&2; exit 1; }

hyperfine --shell=none --warmup 10 --runs "$runs" --export-json "$work/result.json" \
  -n dezizovav "$exe --headless-scan" -n hid_enumerate "$ref" >&2
python3 - "$work/result.json" <<'PY'
import json, sys
app, ref = json.load(open(sys.argv[1]))["results"]
for r in (app, ref):
    print(f"{r['command']} median_ms={r['median'] * 1000:.2f} mean_ms={r['mean'] * 1000:.2f} "
          f"min_ms={r['min'] * 1000:.2f} max_ms={r['max'] * 1000:.2f} runs={len(r['times'])}")
print(f"headless_scan ratio={app['median'] / ref['median']:.2f} (dezizovav / hid_enumerate, medians)")
PY
