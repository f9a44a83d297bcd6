#!/usr/bin/env bash
# Builds everything (benchmarks included, not timed), runs every test, then
# the fuzz targets' regression inputs and smoke runs (scripts/fuzz.sh).
# UBSAN=1: the whole suite built with UBSan (./build-ubsan), without fuzzing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
[ "${UBSAN:-0}" = 1 ] && build="$root/build-ubsan"
bash "$root/scripts/setup.sh"
cmake --build "$build" --target bench -j "${JOBS:-$(nproc)}"
(cd "$build" && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@")
[ "${UBSAN:-0}" = 1 ] && exit 0
bash "$root/scripts/fuzz.sh" --smoke
