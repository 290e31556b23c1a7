#!/usr/bin/env bash
# Installs with apt whatever of the named package sets is missing, and makes what they need beyond packages:
#   build        the Linux program and its tests (Qt 6 is required there, with its translation tools)
#   spreadsheet  LibreOffice Calc without a display and its Python bridge, for the spreadsheet round trip test
#   packaging    the package checks (lintian, appstreamcli)
#   fuzz         libFuzzer with clang, and the clang runtime of whichever clang version the system has
#   windows      cross-building the Windows program and running it under Wine, and the zh_CN.UTF-8 and
#                en_US.UTF-8 locales
#   fonts        Chinese text on screen
#   desktop      the Linux window read through AT-SPI on a virtual display, under a window manager (openbox, driven
#                with wmctrl, read with xwininfo and xprop) for the batch tests, which copy from a FUSE folder;
#                its text measured in a Chinese font
#   mounts       making and mounting FAT, exFAT and NTFS images for the tests on real file systems
# Runs as root, or as a user with sudo (asked only when something is missing).
set -euo pipefail
declare -A sets=(
  [build]="cmake ninja-build g++ make pkg-config googletest libgtest-dev qt6-base-dev qt6-base-private-dev qt6-tools-dev qt6-l10n-tools libgl-dev dpkg-dev desktop-file-utils libfuse3-dev"
  [spreadsheet]="libreoffice-calc-nogui python3-uno"
  [packaging]="lintian appstream"
  [fuzz]="clang"
  [windows]="g++-mingw-w64-x86-64-posix wine wine64 xvfb x11-utils locales nsis"
  [fonts]="fonts-noto-cjk"
  [desktop]="xvfb dbus-daemon at-spi2-core python3-pyatspi fonts-noto-cjk openbox wmctrl x11-utils fuse3"
  [mounts]="dosfstools exfatprogs exfat-fuse ntfs-3g"
)

say() { echo "install-packages: $*" >&2; }

# Stops with a clear message where root cannot be had: neither root nor sudo.
can_be_root() {
  [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null 2>&1 && return 0
  say "this needs root: run it as root, or as a user with sudo (Debian package sudo)"
  exit 1
}
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
# apt-get as root, never asking a question (sudo does not pass the environment on).
apt_root() { as_root env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }

installed() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'; }

# True when apt knows a package of that name (after an update on a fresh machine).
known() { [ -n "$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p' | grep -v '(none)')" ]; }

updated=no
apt_install() {
  [ $# -eq 0 ] && return 0
  say "installing: $*"
  can_be_root
  if [ "$updated" = no ]; then
    apt_root install -y -qq "$@" >/dev/null 2>&1 && return 0
    apt_root update -qq >/dev/null
    updated=yes
  fi
  apt_root install -y -qq "$@" >/dev/null || { say "apt-get could not install: $*"; exit 1; }
}

missing=()
for set in "$@"; do
  [ -n "${sets[$set]+x}" ] || { say "no package set named '$set' (sets: ${!sets[*]})"; exit 1; }
  for package in ${sets[$set]}; do
    installed "$package" || missing+=("$package")
  done
done
apt_install "${missing[@]+"${missing[@]}"}"

for set in "$@"; do
  case $set in
    fuzz)
      # libFuzzer ships in the clang runtime package of the same version as clang: libclang-rt-N-dev where it
      # exists, else inside libclang-common-N-dev (older releases).
      resource=$(clang -print-resource-dir)
      if [ -z "$(find "$resource" -name 'libclang_rt.fuzzer*.a' 2>/dev/null)" ]; then
        version=$(clang -dumpversion | cut -d. -f1)
        can_be_root
        [ "$updated" = yes ] || { apt_root update -qq >/dev/null; updated=yes; }
        runtime=""
        for candidate in "libclang-rt-$version-dev" "libclang-common-$version-dev"; do
          known "$candidate" && { runtime=$candidate; break; }
        done
        [ -n "$runtime" ] || { say "no clang runtime package for clang $version (libclang-rt-$version-dev)"; exit 1; }
        apt_install "$runtime"
        [ -n "$(find "$resource" -name 'libclang_rt.fuzzer*.a' 2>/dev/null)" ] ||
          { say "$runtime is installed but clang $version still has no libFuzzer under $resource"; exit 1; }
      fi
      ;;
    windows)
      # Wine reports code page 936 under this locale; without it generated, files with GBK names cannot be opened.
      if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
        say "generating the zh_CN.UTF-8 locale"
        can_be_root
        as_root localedef --no-archive -i zh_CN -f UTF-8 zh_CN.UTF-8 ||
          { say "localedef could not generate zh_CN.UTF-8"; exit 1; }
      fi
      # Under this one Wine reports code page 1252: the tests of a Western Windows run there.
      if ! locale -a 2>/dev/null | grep -qix 'en_US.utf8'; then
        say "generating the en_US.UTF-8 locale"
        can_be_root
        as_root localedef --no-archive -i en_US -f UTF-8 en_US.UTF-8 ||
          { say "localedef could not generate en_US.UTF-8"; exit 1; }
      fi
      ;;
  esac
done
