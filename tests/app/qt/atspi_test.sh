#!/bin/sh
# Runs the real Linux program on a virtual display (Xvfb) with a private D-Bus session and its own AT-SPI bus,
# and reads its window through AT-SPI as a screen reader would (atspi_check.py). Where the parts are missing it
# says so and exits 77 (skipped); the same tree is then checked only through Qt's own accessibility interface,
# in qt_desktop_tests.
# usage: atspi_test.sh PROGRAM CHECK_SCRIPT
set -u
program=$(realpath "$1")
check=$2
python=/usr/bin/python3
launcher=/usr/libexec/at-spi-bus-launcher
for need in Xvfb dbus-run-session dbus-daemon "$launcher" "$python"; do
  if ! command -v "$need" >/dev/null 2>&1; then
    echo "AT-SPI cannot run here: $need is missing; the accessibility tree is checked only through Qt's interface"
    exit 77
  fi
done
if ! "$python" -c 'import pyatspi' 2>/dev/null; then
  echo "AT-SPI cannot run here: python3-pyatspi is missing; the accessibility tree is checked only through Qt's interface"
  exit 77
fi
if [ -z "${QM_IN_DBUS_SESSION:-}" ]; then
  QM_IN_DBUS_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# A free display: Xvfb writes the number it took.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids="$pids $!"
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "AT-SPI cannot run here: Xvfb did not start"; cat "$work/xvfb.log"; exit 77
fi
export DISPLAY=":$(cat "$work/display")"

"$launcher" --launch-immediately >"$work/bus.log" 2>&1 &
pids="$pids $!"

# The window in Chinese, as the check expects it.
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 LANG=C.UTF-8
unset LANGUAGE LC_MESSAGES
export LC_ALL=zh_CN.UTF-8
mkdir "$work/start"
export XDG_STATE_HOME="$work/state"  # the journals of this run, never the user's
(cd "$work/start" && exec "$program") >"$work/program.log" 2>&1 &
pids="$pids $!"

"$python" "$check"
status=$?
if [ $status -ne 0 ]; then
  echo "-- program output"; cat "$work/program.log"
  echo "-- AT-SPI bus output"; cat "$work/bus.log"
fi
exit $status
