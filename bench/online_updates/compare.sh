#!/usr/bin/env bash
# Native download and file digest of one 256 MiB file, beside curl and
# sha256sum on the same file in the same run (best of REPEAT each).
#   ratio = reference time / our time (1.00 = as fast; the target is >= 0.90).
#   bench/online_updates/compare.sh [build-dir] [repeat] [size-MiB]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build-bench"}
repeat=${2:-5}
mib=${3:-256}
# An existing build folder is used as it is configured.
[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target online_updates_bench dz_fake_download_site >/dev/null
bench="$build/bench/online_updates/online_updates_bench"
work=$(mktemp -d)
site_pid=""
cleanup() {
  [[ -n "$site_pid" ]] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

curve=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${curve[@]}" -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 -subj "/CN=bench CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1
openssl req "${curve[@]}" -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=127.0.0.1" >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$work/ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -out "$work/server.pem" -days 2 -extfile "$work/ext" >/dev/null 2>&1
head -c "$((mib * 1048576))" /dev/urandom >"$work/payload.bin"
printf '{"/payload.bin": {"file": "%s"}}' "$work/payload.bin" >"$work/routes.json"

"$build/tests/fakes/dz_fake_download_site" --cert "$work/server.pem" --key "$work/server.key" \
  --routes "$work/routes.json" >"$work/site.out" &
site_pid=$!
for _ in $(seq 100); do grep -q DZ_FAKE_SERVER "$work/site.out" 2>/dev/null && break; sleep 0.05; done
origin=$(awk '/^DZ_FAKE_SERVER/ { print $2; exit }' "$work/site.out")
url="$origin/payload.bin"

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); awk -v a="$s" -v b="$e" 'BEGIN { printf "%.6f", b - a }'; }
best() { sort -g | head -1; }
ours_dl=$(for _ in $(seq "$repeat"); do rm -f "$work/ours.bin"; "$bench" download "$url" "$work/ours.bin" "$work/ca.pem"; done | best)
cmp -s "$work/ours.bin" "$work/payload.bin" || { echo "downloaded file differs"; exit 1; }
curl_dl=$(for _ in $(seq "$repeat"); do rm -f "$work/curl.bin"; seconds curl -sS --cacert "$work/ca.pem" -o "$work/curl.bin" "$url"; echo; done | best)
ours_sha=$(for _ in $(seq "$repeat"); do "$bench" sha256 "$work/payload.bin"; done | best)
tool_sha=$(for _ in $(seq "$repeat"); do seconds sha256sum "$work/payload.bin"; echo; done | best)

rate() { awk -v s="$1" -v m="$mib" 'BEGIN { printf "%.0f", m / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf "download %d MiB: ours %s MiB/s | curl %s MiB/s | ratio %s\n" "$mib" "$(rate "$ours_dl")" "$(rate "$curl_dl")" "$(ratio "$curl_dl" "$ours_dl")"
printf "sha256   %d MiB: ours %s MiB/s | sha256sum %s MiB/s | ratio %s\n" "$mib" "$(rate "$ours_sha")" "$(rate "$tool_sha")" "$(ratio "$tool_sha" "$ours_sha")"
