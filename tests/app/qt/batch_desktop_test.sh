#!/bin/sh
# Runs batches of the real Linux program on a virtual display under a window manager (openbox), with a private
# D-Bus session and its own AT-SPI bus (desktop_session.sh); batch_desktop_check.py starts the program for each
# case and drives it through AT-SPI and the window manager. Where a part is missing it says so and exits 77.
# usage: batch_desktop_test.sh PROGRAM CHECK_SCRIPT HELD_FOLDER (the FUSE folder, empty where FUSE was not built)
set -u
program=$(realpath "$1")
check=$2
held_folder=$3
if [ -z "$held_folder" ]; then
  echo "the batches on a desktop cannot be checked here: the FUSE folder was not built (libfuse3-dev is missing)"
  exit 77
fi
if [ ! -c /dev/fuse ]; then
  echo "the batches on a desktop cannot be checked here: /dev/fuse is missing"
  exit 77
fi
. "$(dirname "$0")/desktop_session.sh"
need_desktop "the batches under a window manager" fusermount3 xwininfo xprop
start_desktop "$@"
start_window_manager

"$python" "$check" "$program" "$held_folder" "$work"
status=$?
[ $status -eq 0 ] || show_logs
exit $status
