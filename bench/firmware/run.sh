#!/usr/bin/env bash
# Inspection throughput of a 32 MiB ".rq52fw" per ZIP method, beside the
# reference command-line tools doing the same work on the same data in the
# same run: REPEAT rounds, each running both sides once in turn (which goes
# first alternates), timed by wall clock and by CPU time (user + system of all
# threads; our CRC-32 check of a large entry runs on a few threads, so its wall
# time is the lower one). Each round gives a ratio; min / median / max of them.
# ratio = the tool's time / ours (1.00 = as fast; the target is >= 0.90).
#   bench/firmware/run.sh [build-dir] [repeat] [data-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build-bench"}
repeat=${2:-7}
data=${3:-}
# An existing build folder is used as it is configured.
[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDEZIZOVAV_TESTS=OFF >/dev/null
cmake --build "$build" --target firmware_bench >/dev/null
bench="$build/bench/firmware/firmware_bench"
if [[ -z "$data" ]]; then
  data=$(mktemp -d)
  trap 'rm -rf "$data"' EXIT
fi
[[ -f "$data/pkg_xz.rq52fw" ]] || "$bench" make-data "$data" 32
size=$(stat -c %s "$data/payload.bin")

# Reads "ours_wall ours_cpu tool_wall tool_cpu" lines; prints the ratios'
# min / median / max and the median round's throughputs.
summary() {
  awk -v b="$size" '{ w[NR] = $3 / $1; c[NR] = $4 / $2; ow[NR] = $1; tw[NR] = $3 }
    function sort(a, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t } }
    END { n = NR; m = int((n + 1) / 2); sort(w, n); sort(c, n); sort(ow, n); sort(tw, n)
      printf "ours %4.0f MiB/s, tool %4.0f MiB/s (median wall) | ratio wall min %.2f median %.2f max %.2f | cpu min %.2f median %.2f max %.2f\n",
        b / 1048576 / ow[m], b / 1048576 / tw[m], w[1], w[m], w[n], c[1], c[m], c[n] }'
}
# row LABEL OURS-MODE PACKAGE TOOL-LABEL TOOL...
row() {
  local label=$1 mode=$2 pkg=$3 tool_label=$4 i ours tool
  shift 4
  if ! command -v "$1" >/dev/null; then
    printf "%-9s %-7s skipped: %s is not installed\n" "$label" "$mode" "$1"
    return
  fi
  printf "%-9s %-7s beside %-36s " "$label" "$mode" "$tool_label"
  for i in $(seq "$repeat"); do
    if (( i % 2 )); then
      ours=$("$bench" ours 1 "$mode" "$pkg"); tool=$("$bench" tool 1 "$@")
    else
      tool=$("$bench" tool 1 "$@"); ours=$("$bench" ours 1 "$mode" "$pkg")
    fi
    echo "$ours $tool"
  done | summary
}

# The references do the same work as the mode they stand beside: each tool
# checks its own format's checksum as it decodes (unzip the entry's CRC-32),
# and for "inspect" its output goes through `openssl dgst -sha256`, which
# uses the processor's SHA extensions as the product's libcrypto does
# (coreutils' sha256sum does not).
row_tool() {
  local label=$1 mode=$2 pkg=$3 tool_label=$4 command=$5
  if [[ $mode == inspect ]]; then
    row "$label" "$mode" "$pkg" "$tool_label | openssl sha256" sh -c "$command | openssl dgst -sha256 >/dev/null"
  else
    row "$label" "$mode" "$pkg" "$tool_label" sh -c "$command >/dev/null"
  fi
}

echo "payload $size bytes, $repeat alternating rounds; inspect = decode + CRC-32 + SHA-256, read = decode + CRC-32"
row stored inspect "$data/pkg_stored.rq52fw" "openssl dgst -sha256" openssl dgst -sha256 "$data/payload.bin"
for mode in inspect read; do
  row_tool deflate $mode "$data/pkg_deflate.rq52fw" "unzip -p" "unzip -p '$data/pkg_deflate.rq52fw' payload.bin"
  row_tool deflate64 $mode "$data/pkg_deflate64.rq52fw" "unzip -p" "unzip -p '$data/pkg_deflate64.rq52fw' payload.bin"
  row_tool bzip2 $mode "$data/pkg_bzip2.rq52fw" "bzip2 -d" "bzip2 -dc '$data/payload.bin.bz2'"
  row_tool lzma $mode "$data/pkg_lzma.rq52fw" "xz --format=lzma -d (own file)" "xz --format=lzma -dc '$data/payload.bin.lzma'"
  row_tool zstd $mode "$data/pkg_zstd.rq52fw" "zstd -d" "zstd -dc '$data/payload.bin.zst'"
  row_tool xz $mode "$data/pkg_xz.rq52fw" "xz -d" "xz -dc '$data/payload.bin.xz'"
done
