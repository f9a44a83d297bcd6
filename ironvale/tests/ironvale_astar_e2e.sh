#!/usr/bin/env bash
# The sample disc with DESERT2's navigation graph spoilt, played with
# ps2run: the level resource that carries the graph is refused whole and
# leaves nothing behind; the level's world behaviour then finds no world
# and reports it through the game's error report, which holds the screen
# to the last frame. Nothing crashes.
# usage: ironvale_astar_e2e.sh PS2RUN MKDISC LEVELDIR
set -u
ps2run=$1
mkdisc=$2
levels=$3
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

# DESERT2's files, its asset stream with the graph's area count made far
# larger than the graph: the graph's chunk is the only one of its type
# (0x4C420001) with the library stamp 0x1400FFFF after its length.
mkdir -p "$tmp/fixtures"
cp "$levels"/DESERT2.* "$tmp/fixtures/"
dat="$tmp/fixtures/DESERT2.dat"
at=$(LC_ALL=C grep -obUaP '(?s)\x01\x00\x42\x4c.{4}\xff\xff\x00\x14' "$dat" | head -1 | cut -d: -f1)
if [ -z "$at" ]; then
  fail "no navigation graph in DESERT2.dat"
else
  printf '\xff\xff\xff\x0f' | dd of="$dat" bs=1 seek=$((at + 16)) conv=notrunc status=none
fi

# DESERT2.dat is read through, and DESERT2.0's world behaviour created a
# few frames later, before the end-to-end scripts' pad start.
ironvale_disc "$tmp/disc" ironvale "$levels" "$tmp/fixtures"
frames=$ironvale_pad_start
"$ps2run" --disc "$tmp/disc" --out "$tmp/out" --frames $frames >/dev/null 2>&1 || fail "ps2run exit code"
log="$tmp/out/session.log"
# (A line may carry a ":" left by the output before it.)
grep -q '^EE: :\{0,1\}BAD ASTAR$' "$log" || fail "the graph was not refused"
expect_line "$log" "EE: OBREX_LEVEL: the level resource is refused"
expect_line "$log" "EE: done reading DESERT2.dat"
expect_line "$log" "EE:  CAN'T FIND WORLD"
expect_line "$log" "session: program 1 ended: exit code 0 (frame $frames)"
if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale A* end to end: all passed (DESERT2's level resource refused at frame $(frame_of "$log" 'the level resource is refused'))"
