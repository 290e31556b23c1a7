#!/usr/bin/env bash
# Builds both programs and runs every test: the Linux program's (core, Linux file system, the Qt window,
# offscreen, and read through AT-SPI on a virtual display; the spreadsheet round trip through LibreOffice; the
# package checks), its file-system tests again on mounted file systems (as root), once more built with
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets on a budget of inputs each, and the Windows
# program's (real Win32 calls under Wine, code page 936). Installs what is missing.
#
# The two cores are kept busy: each tree's tests run while the next tree builds. A stage's output goes to
# build/logs/STAGE.log and is shown when the stage fails; each stage's time is printed as it ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-packages.sh build desktop spreadsheet packaging fuzz windows mounts

jobs=$(nproc)
logs=build/logs
mkdir -p "$logs"
declare -A pids=() finished=()
failed=()
total_start=$SECONDS
total_cpu=0

# begin NAME COMMAND...: starts a stage in the background.
begin() {
  local name=$1
  shift
  rm -f "$logs/$name.status"
  (
    start=$SECONDS
    set +e
    "$@" >"$logs/$name.log" 2>&1
    status=$?
    # The processor time the stage took (its own and its children's, user and system), which the machine's
    # other work changes far less than the seconds on the clock.
    times >"$logs/$name.times"
    cpu=$(awk 'NR == 2 { for (i = 1; i <= 2; ++i) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } }
               END { printf "%d", s }' "$logs/$name.times")
    echo "$status $((SECONDS - start)) $cpu" >"$logs/$name.status"
    exit "$status"
  ) &
  pids[$name]=$!
}
# finish NAME: waits for a stage, prints its time, and its output when it failed. False when it failed.
finish() {
  local name=$1 status seconds cpu
  [ -z "${finished[$name]:-}" ] || return 0
  finished[$name]=1
  wait "${pids[$name]}" || true
  read -r status seconds cpu <"$logs/$name.status" || { status=1 seconds=? cpu=0; }
  total_cpu=$((total_cpu + cpu))
  if [ "$status" -eq 0 ]; then
    echo "== $name: passed in $seconds s (processor time $cpu s)" >&2
    return 0
  fi
  tail -n 200 "$logs/$name.log" >&2
  echo "== $name: FAILED (status $status) after $seconds s; whole output in $logs/$name.log" >&2
  failed+=("$name")
  return 1
}
# run NAME COMMAND...: one stage in the foreground.
run() { begin "$@" && finish "$1"; }

configure() {  # configure TREE OPTIONS...
  local tree=$1
  shift
  cmake -S . -B "build/$tree" -G Ninja -DBUILD_TESTING=ON -DQM_WERROR=ON "$@"
}
linux_tests() { QT_QPA_PLATFORM=offscreen ctest --test-dir build/linux --output-on-failure -j"$jobs" --timeout 900; }
asan_tests() {
  QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build/asan --output-on-failure -j"$jobs" --timeout 900 -E '^package_'
}
windows_tests() {
  export QM_WINE_TEMPLATE=$root/build/windows/wine-template  # a booted prefix, copied for each run
  source scripts/wine-env.sh
  ctest --test-dir build/windows --output-on-failure -j"$jobs" --timeout 1800
}

# The three trees: the Linux program; the same with the sanitizers, built with clang (half the time of g++ with
# them; the same checks and more), without the benchmark and the spreadsheet round trip, which it does not run,
# and with the fuzz targets, each run on a budget of inputs; the Windows program.
begin configure-linux configure linux -DQM_DEBUG_INFO=OFF
begin configure-asan configure asan -DQM_SANITIZE=ON -DQM_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
begin configure-windows configure windows -DQM_DEBUG_INFO=OFF -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
for tree in linux asan windows; do finish "configure-$tree" || true; done
[ ${#failed[@]} -eq 0 ] || { echo "== a tree could not be configured: ${failed[*]}" >&2; exit 1; }

# Each tree's tests start as soon as it is built and run while the next one builds.
if run build-linux cmake --build build/linux -j"$jobs"; then
  begin linux-tests linux_tests
  # The file-system tests again on mounted tmpfs, FAT, exFAT and NTFS images, side by side.
  begin mounted-tests tests/platform/mounted_file_systems.sh build/linux
fi
if run build-windows cmake --build build/windows -j"$jobs"; then begin windows-tests windows_tests; fi
if run build-asan cmake --build build/asan -j"$jobs"; then begin asan-tests asan_tests; fi
for stage in linux-tests mounted-tests windows-tests asan-tests; do
  [ -z "${pids[$stage]:-}" ] || finish "$stage" || true
done

echo "== everything took $((SECONDS - total_start)) s after the packages were checked" \
  "(processor time $total_cpu s)" >&2
if [ ${#failed[@]} -ne 0 ]; then
  echo "== FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "== every test passed" >&2
