#!/usr/bin/env bash
# Runs N copies of one command at the same time and fails when any copy fails,
# showing the failing copies' output.
#   scripts/ctest/parallel-copies.sh <N> <command> [args...]
set -uo pipefail
n=$1
shift
out=$(mktemp -d "${TMPDIR:-/tmp}/dz-copies-XXXXXX")
trap 'rm -rf "$out"' EXIT
pids=()
for i in $(seq 1 "$n"); do
  "$@" > "$out/$i.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in $(seq 1 "$n"); do
  if ! wait "${pids[$((i - 1))]}"; then
    echo "copy $i of $n failed:"
    cat "$out/$i.log"
    failed=1
  fi
done
((failed == 0)) && echo "$n copies passed"
exit "$failed"
