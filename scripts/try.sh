#!/usr/bin/env bash
# Try the program without devices or an account: the real window over the
# device simulator, signed in to a stand-in account and minutes service, with
# a stand-in download site that offers newer receiver firmware. Everything runs
# on 127.0.0.1 from a scratch folder; nothing touches the real keyring, the
# real per-user folders or any real device or port.
#   scripts/try.sh [build dir]      (default: build/, made when it is missing;
#                                    another folder must be a configured build)
# The devices are tests/e2e/scenario_try.json: a receiver with its screen (it
# takes 20 s to restart into new firmware, as a real one takes a while), two
# paired transmitters (one online), the charge case, a serial console, and an
# audio input that plays a tone. One firmware file of each kind (.bin with its
# fw_ver.txt, .fw, .rq52fw, .ufw) is made beside it at start.
# Closing the window, quitting it from a tray, or Ctrl+C here ends everything
# this script started and removes the scratch folder.
# Test infrastructure: none of it is part of the product.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

say() { echo "try: $*" >&2 || true; }
die() { say "$*"; exit 1; }

# Only the default build/ is made when it is missing: any other folder must
# already be a configured build folder, so that a typo never starts a whole
# build in a new folder.
if [[ ! -f $build/CMakeCache.txt && $(realpath -m -- "$build") != "$(realpath -m -- "$root/build")" ]]; then
  die "$build is not a build folder (it has no CMakeCache.txt); give a configured build folder, or none for $root/build"
fi

[[ -n ${DISPLAY:-} ]] ||
  die "needs an X display (DISPLAY is not set); without a desktop: xvfb-run -a scripts/try.sh"
for tool in cmake openssl curl python3; do
  command -v "$tool" > /dev/null || die "$tool is missing: run scripts/install-deps.sh first"
done

app=$build/tests/sim/app/dezizovav-sim
cloud=$build/tests/fakes/dz_fake_cloud_service
site=$build/tests/fakes/dz_fake_download_site
window_state=$build/tests/desktop/dz_send_close
programs=("$app" "$cloud" "$site" "$window_state")
missing() { local f; for f in "${programs[@]}"; do [[ -x $f ]] || return 0; done; return 1; }
for option in PAGE TESTS; do
  if [[ -f $build/CMakeCache.txt ]] && grep -q "^DEZIZOVAV_$option:BOOL=OFF" "$build/CMakeCache.txt"; then
    die "$build was configured with -DDEZIZOVAV_$option=OFF, which has no simulated window; give another build folder"
  fi
done
if missing; then
  say "building what is missing in $build (once; this takes a while)"
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
  fi
  cmake --build "$build" -j "${DEZIZOVAV_JOBS:-$(nproc)}" \
    --target dezizovav-sim dz_fake_cloud_service dz_fake_download_site dz_send_close
  missing && die "the build did not make every program it needs"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dz-try-XXXXXX")
work=$scratch  # the folder signed_in_cloud.sh works in
cloud_pid='' site_pid='' app_pid=''

# The program and the download site run in sessions of their own (setsid), so
# that the end stops each with all its children (the web engine's processes,
# the download helper) by the leader's pid: politely, then for good once 10 s
# have passed. The account service has no children. Ctrl+C here reaches this
# script, which then stops them all.
stop() {
  local target=$1
  [[ $target != - ]] || return 0
  kill -TERM -- "$target" 2> /dev/null || return 0
  local end=$((SECONDS + 10))
  while kill -0 -- "$target" 2> /dev/null && ((SECONDS < end)); do sleep 0.1; done
  kill -KILL -- "$target" 2> /dev/null || true
}
finish() {
  local status=$?
  # Nothing stops the clean-up half-way: not a second Ctrl+C, nor a closed
  # terminal or pipe that the last lines cannot reach.
  trap - EXIT
  trap '' INT TERM HUP PIPE
  stop "-$app_pid"
  stop "-$site_pid"
  stop "$cloud_pid"
  wait $app_pid $site_pid $cloud_pid 2> /dev/null || true
  rm -rf "$scratch"
  say "ended everything it started and removed $scratch"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

mkdir -p "$scratch"/{home,tmp,local,config,data,cache,logs,flash}

# The stand-in account and minutes service over https with a certificate made
# for this run, and a token it issued for the stand-in account.
# It sets cloud_pid, origin and token.
# shellcheck source=../tests/e2e/signed_in_cloud.sh
source "$root/tests/e2e/signed_in_cloud.sh"

# The devices, and the firmware files beside them: each carries the image
# that the simulated receiver's flash takes, as V1.2.0, and the download site
# offers the .rq52fw package.
cp "$root/tests/e2e/scenario_try.json" "$scratch/scenario.json"
python3 - "$scratch" << 'PY'
import hashlib, json, os, struct, sys, zipfile, zlib

scratch = sys.argv[1]
fw = os.path.join(scratch, "firmware")
os.makedirs(os.path.join(fw, "rx_build"))


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


# An OTA image: the "AOTA" magic, the header word that lets a serial upgrade
# find it inside a container, its size at offset 20, the receiver's board
# name (the one its serial console reports), and a fixed pattern.
size = 65536
image = bytearray((i * 7 + 3) & 0xFF for i in range(size))
image[0:4] = b"AOTA"
image[8:12] = struct.pack("<I", 0x04000100)
image[20:24] = struct.pack("<I", size)
board = b"<board_name>rx_lrq52_main</board_name>"
image[64:64 + len(board)] = board
image = bytes(image)
version = "version_name=V1.2.0\nversion_code=0x010200\ntarget=rx\n".encode()
write(os.path.join(fw, "rx_build", "ota_upd.bin"), image)
write(os.path.join(fw, "rx_build", "fw_ver.txt"), version)

# A single-file .fw container: header, directory, then each file's data.
entries, data = [], b""
for name, body in (("fw_ver.txt", version), ("ota_temp.bin", image)):
    entries.append(struct.pack("<12s4xII4xI", name.encode(), 512 + len(data), len(body), zlib.crc32(body)))
    data += body
header = b"ACTTEST0" + bytes(4) + bytes([len(entries)]) + bytes(19) + b"".join(entries)
write(os.path.join(fw, "rq52_rx_V1.2.0.fw"), header.ljust(512, b"\0") + data)

# A .rq52fw package: a ZIP with manifest.json and the payload it names.
sha = hashlib.sha256(image).hexdigest()
package_path = os.path.join(fw, "rq52_rx_V1.2.0.rq52fw")
with zipfile.ZipFile(package_path, "w", zipfile.ZIP_DEFLATED) as package:
    package.writestr("manifest.json", json.dumps(
        {"target": "rx", "payload": "ota_upd.bin", "sha256": sha, "version": "V1.2.0", "version_code": "0x010200"}))
    # Stored: a real image hardly compresses, this pattern would.
    package.writestr("ota_upd.bin", image, compress_type=zipfile.ZIP_STORED)

# A charge-case .ufw file (its content is not examined).
write(os.path.join(fw, "rq52_box_V1.0.2.ufw"), bytes((i * 13 + 5) & 0xFF for i in range(8192)))

# The download site offers the receiver's package (its manifest names the
# version, which the upgrade compares with the device's).
with open(package_path, "rb") as f:
    offered = f.read()
firmware = {"packages": [{"target": "rx", "version": "1.2.0", "url": "{origin}/fw/rq52_rx_V1.2.0.rq52fw",
                          "sha256": hashlib.sha256(offered).hexdigest(), "size": len(offered)}]}
routes = {
    "/downloads/rq52-tools/firmware/version.json": {"body": json.dumps(firmware)},
    "/fw/rq52_rx_V1.2.0.rq52fw": {"file": package_path},
}
with open(os.path.join(scratch, "routes.json"), "w") as out:
    json.dump(routes, out)
PY

# The stand-in download site, with the account service's certificate (the
# program already trusts it through caFile).
setsid "$site" --cert "$scratch/cloud/cert.pem" --key "$scratch/cloud/key.pem" --routes "$scratch/routes.json" \
  > "$scratch/logs/site.out" 2>&1 &
site_pid=$!
for _ in $(seq 1 100); do grep -q '^DZ_FAKE_SERVER ' "$scratch/logs/site.out" && break; sleep 0.1; done
site_origin=$(sed -n 's/^DZ_FAKE_SERVER //p' "$scratch/logs/site.out" | head -1)
[[ -n $site_origin ]] || die "the stand-in download site did not start: $(cat "$scratch/logs/site.out")"
# The page's default update sources are on the build's global download origin
# (DEZIZOVAV_GLOBAL_DOWNLOAD_ORIGIN, built into the page and the program alike),
# which cannot be reached from here. The program is told that this origin is
# the global site, so it takes the page's firmware manifest for the maker's
# and asks the China site next: the stand-in, which serves that manifest. The
# program update check has no second site, so it fails quietly in the
# settings popover.
page_origin=$(sed -n 's/^DEZIZOVAV_GLOBAL_DOWNLOAD_ORIGIN:STRING=//p' "$build/CMakeCache.txt")
[[ -n $page_origin ]] || die "cannot find DEZIZOVAV_GLOBAL_DOWNLOAD_ORIGIN in $build/CMakeCache.txt"
printf '{"globalApiOrigin": "%s", "chinaApiOrigin": "%s", "globalDownloadOrigin": "%s", "chinaDownloadOrigin": "%s", "caFile": "%s"}' \
  "$origin" "$origin" "$page_origin" "$site_origin" "$scratch/cloud/cert.pem" > "$scratch/cloud/settings.json"

# The window, signed in: the token goes into a credential file of this run
# (never the desktop's keyring), under a password made for this run. The X
# backend lets this script see the window close.
env -u DEZIZOVAV_SIM_TRACE -u DEZIZOVAV_SIM_INVOKE \
  HOME="$scratch/home" TMPDIR="$scratch/tmp" LOCALAPPDATA="$scratch/local" \
  XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
  XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}" GDK_BACKEND=x11 \
  DEZIZOVAV_SIM_SCENARIO="$scratch/scenario.json" DEZIZOVAV_TEST_SETTINGS="$scratch/cloud/settings.json" \
  DEZIZOVAV_SIM_TOKEN="$token" \
  SECRET_BACKEND=file SECRET_FILE_TEST_PATH="$scratch/keyring" SECRET_FILE_TEST_PASSWORD="$(openssl rand -hex 16)" \
  setsid "$app" > "$scratch/logs/app.out" 2>&1 &
app_pid=$!

say "the window opens signed in as alice.w@example.com (password: correct horse battery)"
say "account and minutes service $origin, download site $site_origin"
say "firmware files to try: $scratch/firmware"
say "serial console: $scratch/ttyRQ52-RX"
say "close the window or press Ctrl+C to end"

# Waits for the program to end, or for its window to be closed into a tray
# (shown once, then hidden): a try ends with its window.
shown=0
while kill -0 "$app_pid" 2> /dev/null; do
  case $("$window_state" DeziZovav 2> /dev/null) in
    *" shown" | *" iconic") shown=1 ;;
    *" hidden") ((shown)) && break ;;
  esac
  # A wait on a background sleep lets Ctrl+C's trap run at once.
  sleep 0.5 &
  wait $!
done
if ! kill -0 "$app_pid" 2> /dev/null; then
  status=0
  wait "$app_pid" || status=$?
  if ((status != 0)); then
    tail -n 20 "$scratch/logs/app.out" >&2
    die "the program ended with status $status"
  fi
fi
