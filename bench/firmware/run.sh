#!/usr/bin/env bash
# Inspection throughput of a 32 MiB ".rq52fw" per ZIP method, beside the
# reference command-line tools on the same data in the same run. Each figure
# is the best of REPEAT runs, as throughput from wall time and from CPU time
# (user + system of all threads; our CRC-32 check of a large entry runs on a
# few threads, so its wall time is the lower one).
# ratio = our throughput / the tool's (1.00 = as fast; the target is >= 0.90).
#   bench/firmware/run.sh [build-dir] [repeat] [data-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build-bench"}
repeat=${2:-7}
data=${3:-}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDEZIZOVAV_TESTS=OFF >/dev/null
cmake --build "$build" --target firmware_bench >/dev/null
bench="$build/bench/firmware/firmware_bench"
if [[ -z "$data" ]]; then
  data=$(mktemp -d)
  trap 'rm -rf "$data"' EXIT
fi
[[ -f "$data/pkg_xz.rq52fw" ]] || "$bench" make-data "$data" 32
size=$(stat -c %s "$data/payload.bin")

mib() { awk -v b="$size" -v s="$1" 'BEGIN { printf "%.0f", b / 1048576 / s }'; }
# row LABEL OURS-MODE PACKAGE TOOL-LABEL TOOL...
row() {
  local label=$1 mode=$2 pkg=$3 tool_label=$4
  shift 4
  if ! command -v "$1" >/dev/null; then
    printf "%-9s %-7s skipped: %s is not installed\n" "$label" "$mode" "$1"
    return
  fi
  read -r ow oc < <("$bench" ours "$repeat" "$mode" "$pkg")
  read -r tw tc < <("$bench" tool "$repeat" "$@")
  printf "%-9s %-7s wall %5s cpu %5s MiB/s  |  %-30s wall %5s cpu %5s MiB/s  |  ratio wall %s cpu %s\n" \
    "$label" "$mode" "$(mib "$ow")" "$(mib "$oc")" "$tool_label" "$(mib "$tw")" "$(mib "$tc")" \
    "$(awk -v a="$tw" -v b="$ow" 'BEGIN { printf "%.2f", a / b }')" \
    "$(awk -v a="$tc" -v b="$oc" 'BEGIN { printf "%.2f", a / b }')"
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

echo "payload $size bytes, best of $repeat; inspect = decode + CRC-32 + SHA-256, read = decode + CRC-32"
row stored inspect "$data/pkg_stored.rq52fw" "openssl dgst -sha256" openssl dgst -sha256 "$data/payload.bin"
for mode in inspect read; do
  row_tool deflate $mode "$data/pkg_deflate.rq52fw" "unzip -p" "unzip -p '$data/pkg_deflate.rq52fw' payload.bin"
  row_tool deflate64 $mode "$data/pkg_deflate64.rq52fw" "unzip -p" "unzip -p '$data/pkg_deflate64.rq52fw' payload.bin"
  row_tool bzip2 $mode "$data/pkg_bzip2.rq52fw" "bzip2 -d" "bzip2 -dc '$data/payload.bin.bz2'"
  row_tool lzma $mode "$data/pkg_lzma.rq52fw" "xz --format=lzma -d (own file)" "xz --format=lzma -dc '$data/payload.bin.lzma'"
  row_tool zstd $mode "$data/pkg_zstd.rq52fw" "zstd -d" "zstd -dc '$data/payload.bin.zst'"
  row_tool xz $mode "$data/pkg_xz.rq52fw" "xz -d" "xz -dc '$data/payload.bin.xz'"
done
