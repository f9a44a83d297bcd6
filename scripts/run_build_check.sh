#!/usr/bin/env bash
# What scripts/run.sh builds: the target "discs" (ps2run, the programs and
# tools the sample discs hold or are made with, and the discs), none of the
# tests or benchmarks, which scripts/test.sh builds with everything else.
# usage: run_build_check.sh NINJA BUILD_DIR
set -u
ninja=$1
build=$2
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/platform/testing/e2e.sh"

grep -qE '^bash "\$root/scripts/setup.sh" --target discs$' "$root/scripts/run.sh" ||
  fail "run.sh does not build the target discs"
grep -qE '^bash "\$root/scripts/setup.sh"$' "$root/scripts/test.sh" || fail "test.sh does not build everything"
linked=$("$ninja" -C "$build" -t commands discs | grep -oE ' -o bin/[A-Za-z0-9_+.-]+' | sed 's/ -o bin\///' | sort -u)
[ -n "$linked" ] || fail "the target discs links nothing"
for want in ps2run portal ironvale vandrak launch_probe mkdisc; do
  grep -qx "$want" <<<"$linked" || fail "the target discs does not build $want"
done
extra=$(grep -E '_tests?$|_bench$|_replay$|_seeds$' <<<"$linked" | tr '\n' ' ')
[ -z "$extra" ] || fail "the target discs builds tests or benchmarks: $extra"

[ "$failures" -eq 0 ] || exit 1
echo "run.sh builds: $(tr '\n' ' ' <<<"$linked")"
