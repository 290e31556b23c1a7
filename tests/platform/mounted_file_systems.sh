#!/usr/bin/env bash
# Runs again, with their folders on real mounted file systems, the tests whose outcome depends on the file
# system: letter case, file identities, links, special files and permission bits, moves across file systems,
# what a flush or a kill leaves; and the no-loss, killed-batch and recovery tests, on a smaller budget of random
# batches than in the plain run (tests/support/budget.h). The file systems: tmpfs, FAT and exFAT through the
# kernel where it has them, exFAT through FUSE (on a loop device) and NTFS through ntfs-3g (on an image file).
# Tests of names and texts alone, and those that mount a file system of their own (a full disk, a failing
# one), ran once in the plain run and are not repeated here. Needs root; each file system the machine cannot
# mount is named in a line and skipped. Everything mounted is unmounted and removed at the end, also after a
# failure. The file systems are tested side by side (their time goes mostly to waiting for the disk and the
# drivers), each its suites one after the other; each suite's time is printed.
#   tests/platform/mounted_file_systems.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
programs=("$build/tests/posix_platform_tests" "$build/tests/core_tests")
filters=(
  "FindFirst.*:SuffixFilter.*:MoveTest.*:MoveAcrossFileSystems.*:Copy.*:WriteFile.*:Writing.*:WritingAsRoot.*:\
CopyingHoles.*:CopyingAsItGoes.*:FileSystemKinds.*:CaseOnlyRename.*:CopyIntoTheSourceFolder.*:CopyOntoItself.*:\
LinkedSources.*:CaseDetour.*:SourceWrittenWhileCopied.*:SameFolder.*:Faults.*:FileFacts.*"
  "NoLossProperty.*:RecoverBatches.*:KilledBatches.*:*/Undo.*"
)
# Cases of those suites whose files all live in the state folder, which the tests keep on the system's own disk
# whatever the file system under test: their outcome cannot differ here.
state_folder_only="RecoverBatches.TheStartReadsTheEndsOfEndedJournalsAndTakesOnlyWhatItRecovers"

if [ "$(id -u)" -ne 0 ]; then
  echo "mounted file systems: not root, so no file system is mounted and these tests do not run"
  exit 0
fi

work=$(mktemp -d /tmp/qm-mounts.XXXXXX)
mounted=()  # what is mounted now
loops=()    # loop devices this run attached
release() {  # unmounts what this shell mounted and detaches its loop devices
  for point in "${mounted[@]}"; do umount "$point" 2>/dev/null || umount -l "$point" 2>/dev/null; done
  for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null; done
}
cleanup() {
  release
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Whether the kernel has a file system, loading its module where that is possible.
kernel_has() {
  grep -qw "$1" /proc/filesystems && return 0
  command -v modprobe >/dev/null && modprobe "$1" 2>/dev/null && grep -qw "$1" /proc/filesystems
}

image() {  # image NAME: a fresh empty 256 MiB image file (sparse: it takes only what is written)
  truncate -s 256M "$work/$1.img" && echo "$work/$1.img"
}

loop() {  # loop IMAGE: attaches the image to a free loop device, which it leaves in $device
  device=$(losetup -f --show "$1") || return 1
  loops+=("$device")
}

# mount_KIND POINT: mounts that kind at POINT, or prints why it cannot and fails.
mount_tmpfs() { mount -t tmpfs -o size=256m qm-test "$1"; }
mount_vfat() {
  kernel_has vfat || { echo "the kernel has no vfat (and no module to load)"; return 1; }
  command -v mkfs.vfat >/dev/null || { echo "mkfs.vfat missing (package dosfstools)"; return 1; }
  local img
  img=$(image vfat) && mkfs.vfat "$img" >/dev/null && loop "$img" && mount -t vfat "$device" "$1"
}
mount_exfat() {
  kernel_has exfat || { echo "the kernel has no exfat (and no module to load)"; return 1; }
  command -v mkfs.exfat >/dev/null || { echo "mkfs.exfat missing (package exfatprogs)"; return 1; }
  local img
  img=$(image exfat) && mkfs.exfat "$img" >/dev/null && loop "$img" && mount -t exfat "$device" "$1"
}
mount_exfat_fuse() {
  command -v mount.exfat-fuse >/dev/null || { echo "mount.exfat-fuse missing (package exfat-fuse)"; return 1; }
  command -v mkfs.exfat >/dev/null || { echo "mkfs.exfat missing (package exfatprogs)"; return 1; }
  [ -e /dev/fuse ] || { echo "no /dev/fuse"; return 1; }
  local img
  img=$(image exfat-fuse) && mkfs.exfat "$img" >/dev/null && loop "$img" && mount.exfat-fuse "$device" "$1" >/dev/null
}
mount_ntfs_3g() {
  command -v ntfs-3g >/dev/null && command -v mkntfs >/dev/null || { echo "ntfs-3g or mkntfs missing (package ntfs-3g)"; return 1; }
  [ -e /dev/fuse ] || { echo "no /dev/fuse"; return 1; }
  local img
  img=$(image ntfs-3g) && mkntfs -q -F -f "$img" >/dev/null 2>&1 && ntfs-3g "$img" "$1"
}

# The runs: one for each test suite of the programs, each on a freshly made file system, so that a driver that
# breaks down under one suite (a FUSE daemon that dies) spoils no other.
runs=()
for i in "${!programs[@]}"; do
  suites=$("${programs[i]}" --gtest_list_tests --gtest_filter="${filters[i]}" | sed -n 's/^\([^ #][^ ]*\)\.$/\1/p')
  for suite in $suites; do runs+=("${programs[i]} $suite"); done
done

# run_on KIND: every suite on that kind of file system, one after the other; its lines go to $work/KIND.out, its
# failures to $work/KIND.failed. The kinds run side by side: most of their time is spent waiting for the disk
# and the FUSE drivers, not on the processor.
run_on() {
  local kind=$1 first=1 point="$work/$1" started status why
  local out="$work/$kind.out" failures="$work/$kind.failed"
  : >"$out"
  : >"$failures"
  trap release EXIT
  exec 9>"$work/mount.lock"  # one mount at a time: two may take the same free loop device
  for run in "${runs[@]}"; do
    program=${run% *} suite=${run#* }
    mkdir -p "$point"
    flock 9
    "mount_${kind//-/_}" "$point" >"$work/$kind.why" 2>&1
    status=$?
    flock -u 9
    if [ $status -ne 0 ]; then
      why=$(tr '\n' ' ' <"$work/$kind.why")
      echo "mounted file systems: $kind cannot be mounted on this machine, skipped: ${why:-mount failed}" >>"$out"
      break
    fi
    mounted+=("$point")
    if [ $first -eq 1 ]; then
      echo "$kind" >"$work/$kind.ran"
      echo "mounted file systems: $kind, ${#runs[@]} test suites, each on a fresh one" >>"$out"
    fi
    started=$SECONDS
    QM_TEST_ROOT="$point" QM_TEST_FILE_SYSTEM="$kind" timeout $((600 * ${QM_LONG:-1})) "$program" --gtest_brief=1 \
      --gtest_filter="$suite.*-$state_folder_only" >"$work/$kind.output" 2>&1
    status=$?
    echo "  [$kind] $suite: $((SECONDS - started)) s" >>"$out"
    # Failures, skips and notes; the line that says what the file system can hold comes once.
    quiet=(-e '^Running main()' -e '^\[==========\]' -e '^\[  PASSED  \]')
    [ $first -eq 1 ] || quiet+=(-e '^\[ FILE SYS \]')
    grep -v "${quiet[@]}" "$work/$kind.output" | sed "s/^/  [$kind] /" >>"$out"
    [ $status -eq 0 ] || echo "$kind: $suite" >>"$failures"
    first=0
    # The tests remove their folders: anything left, or a file system that broke down under them, shows here.
    if [ -n "$(ls -A "$point" 2>&1)" ]; then
      echo "  [$kind] left behind or unreadable after $suite: $(ls -A "$point" 2>&1 | head -5 | tr '\n' ' ')" >>"$out"
      echo "$kind: $suite left files behind or broke the file system" >>"$failures"
    fi
    release
    mounted=()
    loops=()
  done
}

kinds=(tmpfs vfat exfat exfat-fuse ntfs-3g)
workers=()
for kind in "${kinds[@]}"; do
  run_on "$kind" &
  workers+=($!)
done
for worker in "${workers[@]}"; do wait "$worker"; done
failed=()
ran=()
for kind in "${kinds[@]}"; do
  cat "$work/$kind.out"
  [ -f "$work/$kind.ran" ] && ran+=("$kind")
  while IFS= read -r failure; do failed+=("$failure"); done <"$work/$kind.failed"
done

echo "mounted file systems: tests ran on ${ran[*]:-none}; ${#failed[@]} failed"
for failure in "${failed[@]}"; do echo "  FAILED on $failure"; done
[ ${#failed[@]} -eq 0 ]
