#!/usr/bin/env bash
# Fuzzing the readers of outside data (see "Tests" in the README).
#
#   scripts/fuzz.sh [TARGET] [SECONDS]   runs TARGET (default: every target,
#                                        one after another) for SECONDS each
#                                        (default 600)
#   scripts/fuzz.sh --smoke              builds the fuzz trees and runs each
#                                        target's regression inputs and a
#                                        short fixed number of executions
#   scripts/fuzz.sh --list               names the targets
#
# Two trees are built with clang: build-fuzz-address (AddressSanitizer and
# UBSan) and build-fuzz-console (UBSan only, for readers that convert
# console addresses). A long run keeps its corpus in out/fuzz/corpus/TARGET and
# writes what it finds to out/fuzz/found/TARGET/; turn a
# finding into a regression case with `xxd -p FILE > .../regress/TARGET/NAME.hex`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
trees=${FUZZ_TREES:-$root/build-fuzz}   # the trees are $trees-address and $trees-console
export CC=clang CXX=clang++

source "$root/scripts/phases.sh"

# The seeds come from the ordinary build (./build) when there is one: the
# seed writers are built and run there, not again in each fuzz tree.
seeds_from=""
# A long run wants executions a second: -O1. The smoke run's executions are
# counted, not timed, and its trees compile in half the time at -O0.
opt=-O1
[ "${1:-}" = --smoke ] && opt=-O0
build_tree() {
    local dir="$trees-$1"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt -gline-tables-only" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt -gline-tables-only" \
        -DPS2_FUZZ="$1" -DPS2_FUZZ_SEEDS_FROM="$seeds_from" >/dev/null
    cmake --build "$dir" -j "$jobs" --target fuzz
}

build_trees() {
    if [ -f "$root/build/CMakeCache.txt" ]; then
        cmake --build "$root/build" -j "$jobs" --target fuzz_inputs
        seeds_from="$root/build"
    fi
    for kind in address console; do
        phase "fuzz build ($kind)" build_tree $kind
    done
}

targets() {
    cat "$trees"-address/fuzz_targets.txt "$trees"-console/fuzz_targets.txt | grep -v '^$'
}

case "${1:-}" in
--smoke)
    build_trees
    status=0
    for kind in address console; do
        phase "fuzz smoke ($kind)" bash -c 'cd "$1" && ctest -L fuzz --output-on-failure -j "$2"' \
            _ "$trees-$kind" "$jobs" || status=1
    done
    exit $status
    ;;
--list)
    build_trees >/dev/null
    targets | cut -d'|' -f1
    exit 0
    ;;
esac

want=${1:-}
seconds=${2:-600}
build_trees
found=0
while IFS='|' read -r name exe dict dirs; do
    [ -n "$want" ] && [ "$want" != "$name" ] && continue
    found=1
    corpus="$root/out/fuzz/corpus/$name"
    out="$root/out/fuzz/found/$name"
    mkdir -p "$corpus" "$out"
    echo "== $name for $seconds s"
    # shellcheck disable=SC2086
    UBSAN_OPTIONS=print_stacktrace=1 "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$out/" $dict "$corpus" ${dirs//,/ }
done < <(targets)
if [ $found -eq 0 ]; then
    echo "no fuzz target named $want (scripts/fuzz.sh --list)" >&2
    exit 2
fi
