#!/usr/bin/env bash
# The long run of the random and stress tests, beside scripts/fuzz.sh: the test command runs each of them on a
# small budget of cases; this runs FACTOR times as many (default 20), on the plain Linux build and on the mounted
# file systems (as root), then every fuzz target for SECONDS (default 600) through scripts/fuzz.sh. A failure
# prints the seed that replays it (QM_SEED=…, or the fuzzer's crash file).
#   scripts/long-tests.sh [FACTOR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
factor=${1:-20}
seconds=${2:-600}
scripts/install-packages.sh build mounts
cmake -S . -B build/linux -G Ninja -DBUILD_TESTING=ON >/dev/null
cmake --build build/linux --target core_tests posix_platform_tests
random='NoLossProperty.*:KilledBatches.*:PowerCutProperty.NoFileIsLostWhereverThePowerGoes:PowerCutOnAMount.*:MoveAcrossFileSystems.AgainstAnEditorSavingInAnotherProcess:CaseDetour.AgainstASyncClientRecreatingTheOldName'
export QM_LONG=$factor
echo "== the random and stress tests, $factor times their budget" >&2
build/linux/tests/core_tests --gtest_brief=1 --gtest_filter="$random"
build/linux/tests/posix_platform_tests --gtest_brief=1 --gtest_filter="$random"
echo "== the same on mounted file systems" >&2
tests/platform/mounted_file_systems.sh build/linux
unset QM_LONG
scripts/fuzz.sh "$seconds"
