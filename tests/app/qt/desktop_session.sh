# The desktop that the tests of the real Linux program run it on, sourced by their scripts: a virtual display
# (Xvfb, 1024 x 768), a private D-Bus session with its own AT-SPI bus, and the environment that starts the program
# in Chinese on that display with its accessibility on, as a screen reader would find it. Where a part is missing
# it says so in one line and exits 77 (skipped).
#
#   need_desktop WHAT COMMAND...  exits 77 unless each command is there (WHAT: what cannot be checked without it)
#   start_desktop "$@"           the session, display and AT-SPI bus; $work is a folder removed at the end
#   start_window_manager         openbox on the display, once it has taken over the screen
#   keep_pid PID                 a process to end at the end
#   show_logs                    the outputs of the display, the bus and the window manager
python=/usr/bin/python3
launcher=/usr/libexec/at-spi-bus-launcher

need_desktop() {
  what=$1
  shift
  for need in "$@"; do
    if ! command -v "$need" >/dev/null 2>&1; then
      echo "$what cannot be checked here: $need is missing"
      exit 77
    fi
  done
}

start_desktop() {
  need_desktop "the window on a desktop" Xvfb xwininfo dbus-run-session dbus-daemon "$launcher" "$python"
  if ! "$python" -c 'import pyatspi' 2>/dev/null; then
    echo "the window on a desktop cannot be checked here: python3-pyatspi is missing"
    exit 77
  fi
  # The session bus is this test's own: the AT-SPI bus it names is the program's and no one else's.
  if [ -z "${QM_IN_DBUS_SESSION:-}" ]; then
    QM_IN_DBUS_SESSION=1 exec dbus-run-session -- sh "$0" "$@"
  fi

  work=$(mktemp -d)
  pids=""
  trap end_desktop EXIT
  trap 'exit 143' TERM INT  # the EXIT trap still ends what was started

  # A free display: Xvfb writes the number it took.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  keep_pid $!
  # Until Xvfb has written its number and answers there; the rounds (300 s) are a guard against a hang only.
  for _ in $(seq 3000); do
    [ -s "$work/display" ] && xwininfo -display ":$(cat "$work/display")" -root >/dev/null 2>&1 && break
    sleep 0.1
  done
  if [ ! -s "$work/display" ]; then
    echo "the window on a desktop cannot be checked here: Xvfb did not start"; cat "$work/xvfb.log"; exit 77
  fi
  export DISPLAY=":$(cat "$work/display")"

  "$launcher" --launch-immediately >"$work/bus.log" 2>&1 &
  keep_pid $!

  # The window in Chinese, as the checks expect it, on the display through xcb, read through AT-SPI.
  export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 LANG=C.UTF-8
  unset LANGUAGE LC_MESSAGES
  export LC_ALL=zh_CN.UTF-8
  # The journals of the program's batches go to a folder of the test's own, never the user's.
  export XDG_STATE_HOME="$work/state"
}

start_window_manager() {
  need_desktop "the window under a window manager" openbox wmctrl
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  keep_pid $!
  # It has taken over once it names itself on the root window, which wmctrl reads.
  for _ in $(seq 3000); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done  # 300 s: a hang guard only
  if ! wmctrl -m >/dev/null 2>&1; then
    echo "the window under a window manager cannot be checked here: openbox did not start"
    cat "$work/openbox.log"
    exit 77
  fi
  echo "window manager: $(wmctrl -m | sed -n 's/^Name: //p')"
}

keep_pid() { pids="$1 $pids"; }

show_logs() {
  for log in xvfb bus openbox; do
    [ -s "$work/$log.log" ] && { echo "-- $log output"; cat "$work/$log.log"; }
  done
  return 0
}

# Ends the processes in the reverse order of their start, each by its id, and waits for them.
end_desktop() {
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  for pid in $pids; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
