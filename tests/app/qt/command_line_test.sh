#!/bin/sh
# The real program's command line: --help and --version print and end before any display is opened (there is
# none here, and Qt is pointed at an X display that does not exist, so opening one would fail); without a
# display the program says so; a bad option or a missing folder is reported, not shown as a window.
set -u
program=$1 version=$2
failed=0
check() {  # check NAME EXPECTED_STATUS EXPECTED_TEXT_IN_OUTPUT -- COMMAND...
  name=$1 status=$2 text=$3
  shift 4
  output=$("$@" 2>&1)
  actual=$?
  if [ "$actual" -ne "$status" ] || ! printf '%s' "$output" | grep -qF -- "$text"; then
    echo "FAIL $name: status $actual (expected $status), output:"
    printf '%s\n' "$output"
    failed=1
  else
    echo "ok   $name"
  fi
}
nodisplay="env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM"
check "--help" 0 "--version" -- $nodisplay QT_QPA_PLATFORM=xcb DISPLAY=:4242 "$program" --help
check "-h after a folder" 0 "--help" -- $nodisplay QT_QPA_PLATFORM=xcb DISPLAY=:4242 "$program" /tmp -h
check "--version" 0 "quindrel-morvask $version" -- $nodisplay QT_QPA_PLATFORM=xcb DISPLAY=:4242 "$program" --version
check "no display" 1 "DISPLAY" -- $nodisplay "$program"
check "unknown option" 2 "-q" -- env QT_QPA_PLATFORM=offscreen "$program" -q
check "two folders" 2 "--help" -- env QT_QPA_PLATFORM=offscreen "$program" /tmp /usr
check "missing folder" 1 "/no/such/folder" -- env QT_QPA_PLATFORM=offscreen "$program" /no/such/folder
# The manual page's EXIT STATUS: 1 for no display or a missing folder, 2 for a wrong command line, also where no
# display is there to open (Qt's own options are no error there: without a display it is the display that is
# missing).
check "unknown option, no display" 2 "-q" -- $nodisplay "$program" -q
check "two folders, no display" 2 "--help" -- $nodisplay "$program" /tmp /usr
check "unknown option after a folder, no display" 2 "--frobnicate" -- $nodisplay "$program" /tmp --frobnicate
check "Qt's options, no display" 1 "DISPLAY" -- $nodisplay "$program" -style fusion --reverse -platformtheme=x /tmp
check "a folder after --, no display" 1 "DISPLAY" -- $nodisplay "$program" -- -q
check "missing folder, no display" 1 "DISPLAY" -- $nodisplay "$program" /no/such/folder
# The language follows the locale: Chinese under zh_*, English under any other, LANGUAGE first.
nolocale="$nodisplay -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG"
check "help in Chinese" 0 "用法：quindrel-morvask" -- $nolocale LANG=zh_CN.UTF-8 "$program" --help
check "help in Chinese (Taiwan)" 0 "用法：quindrel-morvask" -- $nolocale LC_ALL=zh_TW.UTF-8 "$program" --help
check "help in English" 0 "Usage: quindrel-morvask" -- $nolocale LANG=en_US.UTF-8 "$program" --help
check "help under C" 0 "Usage: quindrel-morvask" -- $nolocale LANG=C "$program" --help
check "LANGUAGE first" 0 "Usage: quindrel-morvask" -- $nolocale LANGUAGE=en LANG=zh_CN.UTF-8 "$program" --help
# The help says how to undo a batch and where the journals are, in both languages.
check "help in English: undo" 0 "Undo: Ctrl+Z on any button" -- $nolocale LANG=en_US.UTF-8 "$program" --help
check "help in English: journals" 0 "~/.local/state/quindrel-morvask/" -- $nolocale LANG=en_US.UTF-8 "$program" --help
check "help in Chinese: undo" 0 "撤销：在任一按钮上按 Ctrl+Z" -- $nolocale LANG=zh_CN.UTF-8 "$program" --help
check "error in Chinese" 2 "未知选项：-q" -- $nolocale QT_QPA_PLATFORM=offscreen LANG=zh_CN.UTF-8 "$program" -q
check "error in English" 2 "unknown option: -q" -- $nolocale QT_QPA_PLATFORM=offscreen LANG=de_DE.UTF-8 "$program" -q
[ "$($nodisplay "$program" --help | head -c 100 | grep -c .)" -gt 0 ] || { echo "FAIL help goes to stdout"; failed=1; }

# Started from a menu or a file manager, stderr goes nowhere anyone reads: the error shows in the program's message
# box as well, on a real X display (Xvfb); from a terminal it does not.
box_test() {
  if ! command -v Xvfb >/dev/null || ! command -v xwininfo >/dev/null; then
    echo "not checked: the start-up error's message box (Xvfb or xwininfo is not installed)"
    return
  fi
  work=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb=$!
  # The display is taken once Xvfb has written its number and answers a client there (another test's server that
  # was just ending could still hold the name for a moment); the rounds are a guard against a hang only.
  tries=0
  while [ ! -s "$work/display" ] && [ $tries -lt 3000 ]; do sleep 0.1; tries=$((tries + 1)); done
  display=:$(cat "$work/display")
  while ! xwininfo -display "$display" -root >/dev/null 2>&1 && [ $tries -lt 3000 ]; do sleep 0.1; tries=$((tries + 1)); done
  $nodisplay QT_QPA_PLATFORM=xcb DISPLAY=$display LANG=en_US.UTF-8 "$program" /no/such/folder 2>"$work/stderr" &
  app=$!
  tries=0 shown=0
  while [ $tries -lt 3000 ]; do  # until the box shows or the program ends; 300 s only against a hang
    if xwininfo -display "$display" -root -tree 2>/dev/null | grep -q '"Quindrel Morvask"'; then shown=1; break; fi
    kill -0 $app 2>/dev/null || break
    sleep 0.1
    tries=$((tries + 1))
  done
  if [ $shown = 1 ] && grep -qF "/no/such/folder" "$work/stderr"; then
    echo "ok   start-up error in a box when stderr is not a terminal"
  else
    echo "FAIL start-up error in a box: shown $shown, stderr:"
    cat "$work/stderr"
    failed=1
  fi
  kill $app 2>/dev/null
  wait $app 2>/dev/null
  if command -v script >/dev/null; then  # stderr on a terminal (a pseudo-terminal): no box, the program ends
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DISPLAY=$display \
      timeout 120 script -qec "'$program' /no/such/folder" /dev/null 2>&1)
    status=$?
    if [ $status -eq 1 ] && printf '%s' "$output" | grep -qF "/no/such/folder"; then
      echo "ok   no box when stderr is a terminal"
    else
      echo "FAIL no box when stderr is a terminal: status $status (expected 1), output: $output"
      failed=1
    fi
  else
    echo "not checked: stderr on a terminal (the script command is not installed)"
  fi
  kill $xvfb 2>/dev/null
  wait $xvfb 2>/dev/null
  rm -rf "$work"
}
box_test
exit $failed
