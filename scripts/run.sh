#!/usr/bin/env bash
# Builds the Linux program and opens its window (installs what is missing); arguments go to the program, such as
# the folder to start in. With --windows, builds the Windows program instead and starts it under Wine.
set -euo pipefail

# The arguments as the program sees them after the script has changed to the source folder: a relative path (a
# folder or file, or the value of a Qt option that names a file) is made absolute from the folder the script was
# run in; options, and the values of Qt's options that are names, stay as they are. Sets the array `arguments`.
absolute_arguments() {
  arguments=()
  local here=$PWD options=1 name=0 argument
  for argument in "$@"; do
    if [ $name = 1 ] || { [ $options = 1 ] && [[ $argument == -* ]]; } || [[ $argument == /* ]]; then
      arguments+=("$argument")
    else
      arguments+=("$here/$argument")
    fi
    name=0
    if [ $options = 1 ]; then
      case $argument in
        --) options=0 ;;
        -platform | -platformtheme | -plugin | -style | -session | -display | -geometry | -qwindowgeometry | \
          -title | -qwindowtitle | -name | -visual | -im | -inputstyle | -ncols | -cmap) name=1 ;;
      esac
    fi
  done
}
# Sourced (by its test), the script only defines its functions.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

absolute_arguments "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Both windows need a display: say so plainly rather than let Qt or Wine fail on it.
need_display() {
  [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && return 0
  [ "$1" = linux ] && [ -n "${QT_QPA_PLATFORM:-}" ] && return 0
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): run it inside a desktop session," >&2
  echo "        or under a virtual one, for example: xvfb-run -a scripts/run.sh${2:+ $2}" >&2
  exit 1
}
if [ "${1:-}" = "--windows" ]; then
  need_display windows --windows
  scripts/install-packages.sh build windows fonts
  cmake -S . -B build/windows -G Ninja -DBUILD_TESTING=OFF -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build build/windows --target QuindrelMorvask
  # Code page 936: the program's texts and file names are GBK, as on a Chinese Windows (the locale is made by
  # install-packages.sh).
  LC_ALL=zh_CN.UTF-8 exec wine build/windows/QuindrelMorvask.exe
fi
need_display linux
scripts/install-packages.sh build fonts
cmake -S . -B build/linux -G Ninja -DBUILD_TESTING=OFF >/dev/null
cmake --build build/linux --target quindrel-morvask
exec build/linux/quindrel-morvask ${arguments[@]+"${arguments[@]}"}
