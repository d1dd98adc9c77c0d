#!/usr/bin/env bash
# Native download and file digest of one file (64 MiB unless given), beside
# curl and `openssl dgst -sha256` (which uses the processor's SHA extensions,
# as OpenSSL's libcrypto in the product does) on the same file in the same
# run: REPEAT rounds, each running both sides in turn (which goes first
# alternates); the ratio of each round, min / median / max.
#   ratio = reference time / our time (1.00 = as fast; the target is >= 0.90).
# The download's progress reports (each one a page event) are counted too.
#   bench/online_updates/compare.sh [build-dir] [repeat] [size-MiB]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build-bench"}
repeat=${2:-9}
mib=${3:-64}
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
ours_download() { rm -f "$work/ours.bin"; "$bench" download "$url" "$work/ours.bin" "$work/ca.pem"; }
curl_download() { rm -f "$work/curl.bin"; seconds curl -sS --cacert "$work/ca.pem" -o "$work/curl.bin" "$url"; echo; }
ours_sha() { "$bench" sha256 "$work/payload.bin"; }
tool_sha() { seconds openssl dgst -sha256 "$work/payload.bin"; echo; }
# One line per round: the reference's time over ours.
rounds() {
  local ours=$1 tool=$2 i a b
  for i in $(seq "$repeat"); do
    if (( i % 2 )); then a=$($ours); b=$($tool); else b=$($tool); a=$($ours); fi
    echo "${a%% *} $b ${a#* }"
  done
}
summary() {
  sort -g -k4 | awk -v what="$1" '{ ours[NR] = $1; ref[NR] = $2; n[NR] = $3; r[NR] = $4 }
    END { m = int((NR + 1) / 2)
      printf "%s: ratio min %.2f median %.2f max %.2f (median round: ours %.3f s, reference %.3f s", what, r[1], r[m], r[NR], ours[m], ref[m]
      if (n[m] != "-") printf ", %s progress reports", n[m]
      printf ")\n" }'
}
with_ratio() { awk '{ printf "%s %s %s %.4f\n", $1, $2, ($3 == $1 ? "-" : $3), $2 / $1 }'; }
rounds ours_download curl_download | with_ratio | summary "download $mib MiB beside curl"
cmp -s "$work/ours.bin" "$work/payload.bin" || { echo "downloaded file differs"; exit 1; }
rounds ours_sha tool_sha | with_ratio | summary "sha256 $mib MiB beside openssl dgst -sha256"
