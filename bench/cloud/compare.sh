#!/usr/bin/env bash
# Upload audio preparation beside sox, and one whole upload to the fake cloud
# service beside curl -T of the same file, in the same run (best of REPEAT).
#   ratio = reference time / our time (1.00 = as fast). Targets: sox ≥ 0.9
#   for both conversions (its filter differs: throughput only), curl ≥ 0.8.
#   bench/cloud/compare.sh [build-dir] [repeat] [minutes]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build-bench"}
repeat=${2:-3}
minutes=${3:-20}
[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target cloud_bench dz_fake_cloud_service >/dev/null
bench="$build/bench/cloud/cloud_bench"
work=$(mktemp -d)
service_pid=""
cleanup() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export LOCALAPPDATA="$work/data"

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); awk -v a="$s" -v b="$e" 'BEGIN { printf "%.6f", b - a }'; }
best() { sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Test tones of the length asked for (noise, so that nothing is constant).
sox -n -r 48000 -c 4 -b 16 "$work/rx4.wav" synth "$((minutes * 60))" whitenoise vol 0.5
sox -n -r 44100 -c 2 -b 16 "$work/st2.wav" synth "$((minutes * 60))" pinknoise vol 0.5
for input in rx4 st2; do
  ours=$(for _ in $(seq "$repeat"); do "$bench" prepare "$work/$input.wav"; done | best)
  tool=$(for _ in $(seq "$repeat"); do seconds sox "$work/$input.wav" -b 16 -c 1 -r 16000 "$work/sox.wav"; echo; done | best)
  printf "prepare %-12s %d min: ours %.2f s | sox %.2f s | ratio %s\n" "$input.wav" "$minutes" "$ours" "$tool" "$(ratio "$tool" "$ours")"
done

curve=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${curve[@]}" -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 -subj "/CN=bench CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1
openssl req "${curve[@]}" -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=127.0.0.1" >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$work/ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -out "$work/server.pem" -days 2 -extfile "$work/ext" >/dev/null 2>&1
printf '{"identifier":"bench","password":"bench","homeRegion":"global","user":{"id":"b","name":"b","identifier":"bench"}}' \
  >"$work/account.json"
"$build/tests/fakes/dz_fake_cloud_service" --cert "$work/server.pem" --key "$work/server.key" \
  --account "$work/account.json" >"$work/service.out" &
service_pid=$!
for _ in $(seq 100); do grep -q DZ_FAKE_SERVER "$work/service.out" 2>/dev/null && break; sleep 0.05; done
origin=$(awk '/^DZ_FAKE_SERVER/ { print $2; exit }' "$work/service.out")

# 256 MiB of mono 16 kHz audio: sent unchanged.
sox -n -r 16000 -c 1 -b 16 "$work/mono.wav" synth "$(( (256 * 1048576 - 44) / 32000 )).0" whitenoise vol 0.5
size=$(stat -c %s "$work/mono.wav")
ours=$(for _ in $(seq "$repeat"); do "$bench" upload "$origin" "$work/ca.pem" "$work/mono.wav" bench bench; done | best)
tool=$(for _ in $(seq "$repeat"); do seconds curl -sS --cacert "$work/ca.pem" -T "$work/mono.wav" "$origin/bench/sink"; echo; done | best)
printf "upload  %d MiB: ours %.2f s | curl -T %.2f s | ratio %s\n" "$((size / 1048576))" "$ours" "$tool" "$(ratio "$tool" "$ours")"
