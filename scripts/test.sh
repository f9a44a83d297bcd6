#!/usr/bin/env bash
# Builds everything (benchmarks included, not timed), runs every test, then
# the fuzz targets' regression inputs and smoke runs (scripts/fuzz.sh).
# UBSAN=1: the whole suite built with UBSan (./build-ubsan), without fuzzing.
# At the end it prints how long each phase took: CI's budget is 30 minutes on
# two cores with an empty compiler cache (see the README).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
[ "${UBSAN:-0}" = 1 ] && build="$root/build-ubsan"
export PS2_PHASES
PS2_PHASES=$(mktemp)
source "$root/scripts/phases.sh"
trap 'phase_report $SECONDS; rm -f "$PS2_PHASES"' EXIT
bash "$root/scripts/setup.sh"
phase "benchmarks build" cmake --build "$build" --target bench -j "${JOBS:-$(nproc)}"
phase "tests" bash -c 'cd "$1" && shift && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$@"' \
    _ "$build" "${JOBS:-$(nproc)}" "$@"
if [ "${UBSAN:-0}" != 1 ]; then
    bash "$root/scripts/fuzz.sh" --smoke
fi
