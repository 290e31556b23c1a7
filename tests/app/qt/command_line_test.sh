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
# The language follows the locale: Chinese under zh_*, English under any other, LANGUAGE first.
nolocale="$nodisplay -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG"
check "help in Chinese" 0 "用法：quindrel-morvask" -- $nolocale LANG=zh_CN.UTF-8 "$program" --help
check "help in Chinese (Taiwan)" 0 "用法：quindrel-morvask" -- $nolocale LC_ALL=zh_TW.UTF-8 "$program" --help
check "help in English" 0 "Usage: quindrel-morvask" -- $nolocale LANG=en_US.UTF-8 "$program" --help
check "help under C" 0 "Usage: quindrel-morvask" -- $nolocale LANG=C "$program" --help
check "LANGUAGE first" 0 "Usage: quindrel-morvask" -- $nolocale LANGUAGE=en LANG=zh_CN.UTF-8 "$program" --help
check "error in Chinese" 2 "未知选项：-q" -- $nolocale QT_QPA_PLATFORM=offscreen LANG=zh_CN.UTF-8 "$program" -q
check "error in English" 2 "unknown option: -q" -- $nolocale QT_QPA_PLATFORM=offscreen LANG=de_DE.UTF-8 "$program" -q
[ "$($nodisplay "$program" --help | head -c 100 | grep -c .)" -gt 0 ] || { echo "FAIL help goes to stdout"; failed=1; }
exit $failed
