#!/usr/bin/env bash
# Exclusive writes on a real file system without hard links: a FAT image
# mounted through FUSE (fusefat), where link(2) fails with EPERM and
# renameat2(2) refuses RENAME_NOREPLACE. The diagnostics export tests and the
# atomic-write tests run with their scratch folders on it.
# Where no FUSE mount can be made (not root, no /dev/fuse, a container without
# the right to mount) the test is skipped (77).
#   exports_on_fat.sh <dz_app_log_tests> <dz_common_tests>
set -euo pipefail
app_log_tests=$1 common_tests=$2
(( EUID == 0 )) || { echo "skipped: a FUSE mount needs root"; exit 77; }
[[ -c /dev/fuse ]] || { echo "skipped: no /dev/fuse"; exit 77; }
for tool in mkfs.vfat fusefat fusermount mountpoint; do
  command -v "$tool" > /dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/dz-fat-XXXXXX")
mnt=$work/mnt
fat_pid=
cleanup() {
  if [[ -n $fat_pid ]]; then
    fusermount -u "$mnt" 2>/dev/null || kill "$fat_pid" 2>/dev/null
    wait "$fat_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$mnt"
truncate -s 64M "$work/fat.img"
mkfs.vfat "$work/fat.img" > /dev/null
fusefat -f -s -o rw+ "$work/fat.img" "$mnt" > "$work/fusefat.out" 2>&1 &
fat_pid=$!
for _ in $(seq 1 600); do
  mountpoint -q "$mnt" && break
  # A container without the right to mount refuses it at once.
  kill -0 "$fat_pid" 2>/dev/null || { fat_pid=; echo "skipped: no FUSE mount: $(cat "$work/fusefat.out")"; exit 77; }
  sleep 0.1
done
mountpoint -q "$mnt" || { echo "FAIL: the FAT image was not mounted within 60 s" >&2; exit 1; }
# The file system is the one meant: it makes no hard links.
touch "$mnt/probe"
if ln "$mnt/probe" "$mnt/probe-link" 2>/dev/null; then echo "FAIL: the FAT mount made a hard link" >&2; exit 1; fi
rm "$mnt/probe"

mkdir "$mnt/tmp"
TMPDIR=$mnt/tmp "$app_log_tests" --gtest_filter='Diagnostics.*'
TMPDIR=$mnt/tmp "$common_tests" --gtest_filter='AtomicFile.*'
echo "exports on FAT: ok"
