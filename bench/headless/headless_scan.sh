#!/usr/bin/env bash
# Times `dezizovav --headless-scan` as a whole process, start to exit, with no
# devices attached, beside a C program that only calls hid_enumerate; prints
# both medians and their ratio. The runs are split into rounds that alternate
# the two programs, so that the machine's drift over the run (large on shared
# virtual machines) falls on both alike.
#   bench/headless/headless_scan.sh [build dir] [runs] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-200}
rounds=${3:-10}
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

for ((round = 0; round < rounds; ++round)); do
  hyperfine --shell=none --warmup 3 --runs $(( (runs + rounds - 1) / rounds )) --export-json "$work/round$round.json" \
    -n dezizovav "$exe --headless-scan" -n hid_enumerate "$ref" > /dev/null 2> "$work/hyperfine.err" ||
    { cat "$work/hyperfine.err" >&2; exit 1; }
done
python3 - "$work"/round*.json <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
for name, ts in times.items():
    print(f"{name} median_ms={statistics.median(ts) * 1000:.2f} mean_ms={statistics.mean(ts) * 1000:.2f} "
          f"min_ms={min(ts) * 1000:.2f} max_ms={max(ts) * 1000:.2f} runs={len(ts)}")
ratio = statistics.median(times["dezizovav"]) / statistics.median(times["hid_enumerate"])
print(f"headless_scan ratio={ratio:.2f} (dezizovav / hid_enumerate, medians of {len(sys.argv) - 1} alternating rounds)")
PY
