#!/bin/sh
# Makes the .deb and checks it without installing it: lintian finds no error or warning, the AppStream metadata
# validates, and the unpacked files are what a desktop needs (program, desktop entry, metadata, icons at every
# size, manual page, copyright and changelog), with the computed dependencies and a hardened, stripped program.
set -eu
build=$1 version=$2
scratch=$build/package-check
rm -rf "$scratch" && mkdir -p "$scratch"
fail() { echo "FAIL: $*"; exit 1; }
for tool in lintian appstreamcli desktop-file-validate readelf python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-packages.sh build packaging)"
done
(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/quindrel-morvask_*.deb)
root=$scratch/root
dpkg-deb -x "$deb" "$root"

echo "== lintian"
lintian --tag-display-limit 0 -I --pedantic "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$scratch/lintian" || true
! grep -q '^[EW]:' "$scratch/lintian" || fail "lintian reports errors or warnings"

echo "== appstreamcli validate"
metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net --pedantic "$metainfo" || fail "the AppStream metadata does not validate"

doc=$root/usr/share/doc/quindrel-morvask
for file in usr/bin/quindrel-morvask usr/share/man/man1/quindrel-morvask.1.gz usr/share/doc/quindrel-morvask/copyright \
            usr/share/doc/quindrel-morvask/changelog.gz usr/share/icons/hicolor/scalable/apps/quindrel-morvask.svg; do
  [ -f "$root/$file" ] || fail "missing from the package: $file"
done
[ -x "$root/usr/bin/quindrel-morvask" ] || fail "the program is not executable"
grep -q '^License: Expat' "$doc/copyright" && grep -q 'Copyright: .*the Quindrel Morvask developers' "$doc/copyright" ||
  fail "the copyright file does not give the MIT (Expat) licence of the Quindrel Morvask developers"
zcat "$root/usr/share/man/man1/quindrel-morvask.1.gz" | grep -q '^\.TH QUINDREL-MORVASK 1' || fail "no manual page in section 1"

# Icons: one PNG of each size of the hicolor theme, each really of its size.
python3 - "$root/usr/share/icons/hicolor" <<'PY' || fail "icons"
import struct, sys
for size in (16, 22, 24, 32, 48, 64, 128, 256):
    path = f"{sys.argv[1]}/{size}x{size}/apps/quindrel-morvask.png"
    with open(path, "rb") as png:
        head = png.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    assert struct.unpack(">II", head[16:24]) == (size, size), (path, struct.unpack(">II", head[16:24]))
print("icons: scalable, 16 22 24 32 48 64 128 256")
PY

# The program: stripped, position independent, read-only relocations bound at start, a guarded stack.
program=$root/usr/bin/quindrel-morvask
! readelf -S "$program" | grep -q '\.symtab' || fail "the program is not stripped"
readelf -h "$program" | grep -q 'Type: *DYN' || fail "the program is not position independent"
readelf -l "$program" | grep -q GNU_RELRO || fail "no read-only relocations"
readelf -d "$program" | grep -q 'BIND_NOW' || fail "relocations are not bound at start"
readelf --dyn-syms -W "$program" | grep -q __stack_chk_fail || fail "no stack protector"

entry=$root/usr/share/applications/quindrel-morvask.desktop
desktop-file-validate "$entry"
for line in 'Name=Quindrel Morvask' 'Name\[zh_CN\]=.' 'Comment=.' 'Comment\[zh_CN\]=.' 'Exec=quindrel-morvask %[fF]$' \
            'MimeType=inode/directory;'; do
  grep -q "^$line" "$entry" || fail "the desktop entry has no line $line"
done
grep -q '<launchable type="desktop-id">quindrel-morvask.desktop</launchable>' "$metainfo" ||
  fail "the metadata does not name the desktop entry"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "$depends" | grep -q 'libqt6widgets6' || fail "no computed dependency on Qt"
dpkg-deb -f "$deb" Version | grep -qx "$version" || fail "package version is not $version"
rm -rf "$scratch"
