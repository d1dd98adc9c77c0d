#!/usr/bin/env bash
# Runs --headless-ota against the simulator once for every phase x fault kind,
# on the receiver (high-speed switch on) and on TX1 relayed through it, and
# prints one line per cell, then
#   FAULT_MATRIX cells={} successes={} false_successes={}
# A false success is an exit code 0 while the flash file is not the image
# followed by zeros, or the new version was not reported.
#   bench/upgrade/fault_matrix.sh <dezizovav-sim>
set -euo pipefail
sim=${1:?usage: fault_matrix.sh <dezizovav-sim>}
work=$(mktemp -d "${TMPDIR:-/tmp}/dz_fault_matrix.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fw"
# A 40000-byte image: "AOTA" and a pattern.
python3 - "$work/fw/ota_upd.bin" <<'PY'
import sys
data = b"AOTA" + bytes((i * 7 + 3) & 0xFF for i in range(4, 40000))
open(sys.argv[1], "wb").write(data)
PY
printf 'version_name=V1.2.3\n' >"$work/fw/fw_ver.txt"

ota_block() {  # flash-file faults-json
  printf '"ota": {"image": "fw/ota_upd.bin", "flashFile": "%s", "versionAfter": {"code": 66051, "name": "V1.2.3"},
    "ready": {"delayMs": 10}, "highSpeed": {"vanishMs": 80, "eraseMs": 200}, "rebootMs": 100, "faults": %s}' "$1" "$2"
}

scenario() {  # unit phase kind
  local rx_faults="[]" tx_faults="[]" fault
  fault=$(printf '[{"phase": "%s", "kind": "%s", "reappearMs": 300}]' "$2" "$3")
  if [[ $1 == rx ]]; then rx_faults=$fault; else tx_faults=$fault; fi
  cat <<JSON
{"timings": {"upgradeTimeScale": 0.02, "deviceChoiceMs": 5000, "attemptPauseMs": 50},
 "devices": [{"role": "rx",
   "self": {"version": {"code": 65792, "name": "V1.1.0"}, $(ota_block flash.bin "$rx_faults")},
   "slots": [{"paired": true, "audioReady": true, "dataReady": true,
              "tx": {"online": true, "version": {"name": "V1.1.0"}, $(ota_block flash.bin "$tx_faults")}}]}]}
JSON
}

cells=0 successes=0 false_successes=0
for unit in rx tx1; do
  for phase in switch ready data finish reboot; do
    [[ $unit == tx1 && $phase == switch ]] && continue  # only the receiver switches
    for kind in silence deviceError wrongAck drop vanish; do
      cell="$work/$unit-$phase-$kind"
      mkdir -p "$cell"
      ln -s "$work/fw" "$cell/fw"
      scenario "$unit" "$phase" "$kind" >"$cell/scenario.json"
      args=(--headless-ota --firmware "$work/fw/ota_upd.bin")
      [[ $unit == tx1 ]] && args+=(--target tx1)
      set +e
      DEZIZOVAV_SIM_SCENARIO="$cell/scenario.json" LOCALAPPDATA="$cell/data" \
        timeout 300 "$sim" "${args[@]}" >"$cell/out" 2>"$cell/err"
      code=$?
      set -e
      flash_ok=0
      if [[ -f $cell/flash.bin ]] && python3 - "$cell/flash.bin" "$work/fw/ota_upd.bin" <<'PY'
import sys
flash, image = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
sys.exit(0 if flash.startswith(image) and not flash[len(image):].strip(b"\0") else 1)
PY
      then flash_ok=1; fi
      version_ok=0
      grep -q '^HEADLESS_OTA_SUCCESS expected=V1.2.3 final=V1.2.3$' "$cell/out" && version_ok=1
      cells=$((cells + 1))
      verdict=failed
      if ((code == 0)); then
        if ((flash_ok && version_ok)); then
          verdict=success
          successes=$((successes + 1))
        else
          verdict=false_success
          false_successes=$((false_successes + 1))
        fi
      fi
      printf 'CELL unit=%s phase=%s kind=%s exit=%s flash_ok=%s version_ok=%s verdict=%s fail=%s\n' \
        "$unit" "$phase" "$kind" "$code" "$flash_ok" "$version_ok" "$verdict" "$(head -c 160 "$cell/err" | tr '\n' ' ')"
    done
  done
done
echo "FAULT_MATRIX cells=$cells successes=$successes false_successes=$false_successes"
