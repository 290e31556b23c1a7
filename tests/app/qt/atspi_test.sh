#!/bin/sh
# Runs the real Linux program on a virtual display with a private D-Bus session and its own AT-SPI bus
# (desktop_session.sh), and reads its window through AT-SPI as a screen reader would (atspi_check.py). Where the
# parts are missing it says so and exits 77 (skipped); the same tree is then checked only through Qt's own
# accessibility interface, in qt_desktop_tests.
# usage: atspi_test.sh PROGRAM CHECK_SCRIPT
set -u
program=$(realpath "$1")
check=$2
. "$(dirname "$0")/desktop_session.sh"
start_desktop "$@"

mkdir "$work/start"
export XDG_STATE_HOME="$work/state"  # the journals of this run, never the user's
(cd "$work/start" && exec "$program") >"$work/program.log" 2>&1 &
keep_pid $!

"$python" "$check"
status=$?
if [ $status -ne 0 ]; then
  echo "-- program output"; cat "$work/program.log"
  show_logs
fi
exit $status
