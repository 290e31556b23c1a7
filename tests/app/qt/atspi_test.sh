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
# The window in Chinese (the session's locale), then in English: each run read whole, then ended.
status=0
for language in zh en; do
  if [ "$language" = en ]; then export LC_ALL=en_US.UTF-8; fi
  (cd "$work/start" && exec "$program") >"$work/program-$language.log" 2>&1 &
  shown=$!
  "$python" "$check" "$language" || status=1
  kill "$shown" 2>/dev/null
  wait "$shown" 2>/dev/null
  if [ $status -ne 0 ]; then
    echo "-- program output ($language)"; cat "$work/program-$language.log"
    show_logs
    break
  fi
done
exit $status
