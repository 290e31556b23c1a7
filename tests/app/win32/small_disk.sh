#!/bin/sh
# Mounts or unmounts the small disk (a 512 KiB tmpfs) on which the Windows program's tests run out of space.
# Mounting needs root: where it is refused, the folder is not left behind and the test says it cannot show it.
set -u
folder=$2
case $1 in
  mount)
    mkdir -p "$folder"
    mountpoint -q "$folder" && exit 0
    if ! mount -t tmpfs -o size=512k qm-small-disk "$folder" 2>/dev/null; then
      echo "cannot mount a small disk at $folder"
      rmdir "$folder"
    fi ;;
  unmount)
    if mountpoint -q "$folder"; then umount "$folder" && rmdir "$folder"; fi ;;
esac
exit 0
