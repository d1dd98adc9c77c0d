#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each briefly from a fixed
# seed, so that they keep building and the parsers stay clean.
#   scripts/fuzz-smoke.sh [build-dir] [seconds-per-target]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-fuzz"}
seconds=${2:-5}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DDEZIZOVAV_FUZZ=ON -DDEZIZOVAV_TESTS=OFF -DDEZIZOVAV_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target dz_fuzzers
mapfile -t targets < <(find "$build/fuzz" -type f -name '*_fuzz' -perm -u+x | sort)
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets"
  exit 0
fi
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/$name"
  dirs=("$corpus")
  [[ -d "$seeds" ]] && dirs+=("$seeds")
  echo "fuzz: $name for ${seconds}s"
  "$target" -seed=1 -max_total_time="$seconds" -max_len=65536 -print_final_stats=0 "${dirs[@]}" \
    >"$build/$name.log" 2>&1 || { tail -50 "$build/$name.log"; echo "fuzz: $name FAILED"; exit 1; }
done
echo "fuzz: ${#targets[@]} targets clean"
