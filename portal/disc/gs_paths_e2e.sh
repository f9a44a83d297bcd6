#!/bin/bash
# The sample discs' first scenes drawn and read out three times: on the GS's
# fast paths (specialised spans, decoded textures, read-outs skipped while
# the picture's inputs stay, repeated primitives copied from their kept
# pages) on one thread and on four (--gs-threads 4), and on its plain ones
# (PS2_GS_REFERENCE=1, the SPU2's voices likewise with PS2_SPU2_REFERENCE=1)
# on two. Every frame hash and the sound must agree. The discs: the menu's
# (its start-up, intro movie and menu at rest), vandrak's booted alone (its
# level, the player walking) and ironvale's (DESERT2 read and shown).
# usage: gs_paths_e2e.sh PS2RUN DISC VANDRAK_DISC MKDISC LEVELS
set -u
ps2run=$1
disc=$2
vandrak_disc=$3
mkdisc=$4
levels=$5
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../../ironvale/tests/ironvale_disc.sh"

# vandrak booted without the menu, the player walking right from frame 200
# (the level is linked before it).
mkdir -p "$tmp/vandrak"
cp -r "$vandrak_disc" "$tmp/vandrak/disc"
printf 'BOOT2 = cdrom0:\\VANDR\\VANDRAK.ELF;1\nVER = 1.00\nVMODE = NTSC\n' >"$tmp/vandrak/disc/SYSTEM.CNF"
printf '200 0 lx=255\n' >"$tmp/vandrak/pad.txt"
ironvale_disc "$tmp/ironvale/disc" ironvale "$levels" ""
: >"$tmp/none.pad"

# The runs of each disc: NAME DISC FRAMES PAD.
discs=(
  "menu $disc 960 $tmp/none.pad"
  "vandrak $tmp/vandrak/disc 260 $tmp/vandrak/pad.txt"
  "ironvale $tmp/ironvale/disc 300 $tmp/none.pad"
)
# The variants: NAME THREADS REFERENCE.
variants=("fast 1 0" "fast4 4 0" "plain2 2 1")

run() {  # NAME DISC FRAMES PAD VARIANT THREADS REFERENCE
  local out="$tmp/$1/$5"
  mkdir -p "$tmp/$1"
  if [ "$7" -eq 1 ]; then
    PS2_GS_REFERENCE=1 PS2_SPU2_REFERENCE=1 "$ps2run" --disc "$2" --out "$out" --frames "$3" --pad "$4" \
      --gs-threads "$6" >"$out.txt" 2>&1
  else
    "$ps2run" --disc "$2" --out "$out" --frames "$3" --pad "$4" --gs-threads "$6" >"$out.txt" 2>&1
  fi
}
# Two sessions at a time.
running=0
for d in "${discs[@]}"; do
  read -r name path frames pad <<<"$d"
  for v in "${variants[@]}"; do
    read -r variant threads reference <<<"$v"
    if [ "$running" -ge 2 ]; then
      wait -n
      running=$((running - 1))
    fi
    run "$name" "$path" "$frames" "$pad" "$variant" "$threads" "$reference" &
    running=$((running + 1))
  done
done
wait

for d in "${discs[@]}"; do
  read -r name path frames pad <<<"$d"
  base="$tmp/$name/fast"
  for v in "${variants[@]}"; do
    read -r variant _ <<<"$v"
    expect_line "$tmp/$name/$variant/session.log" "session: frame limit $frames reached"
  done
  n=$(frame_hashes "$base/session.log" | wc -l)
  [ "$n" -eq "$frames" ] || fail "$name: $n frames logged, expected $frames"
  expect_line "$tmp/$name/fast4/session.log" "gs: drawing on 4 threads"
  expect_line "$tmp/$name/plain2/session.log" "gs: drawing on 2 threads"
  for variant in fast4 plain2; do
    other="$tmp/$name/$variant"
    if ! cmp -s <(frame_hashes "$base/session.log") <(frame_hashes "$other/session.log"); then
      fail "$name: the $variant run changed frames:"
      diff <(frame_hashes "$base/session.log") <(frame_hashes "$other/session.log") | head -5
    fi
    for wav in "$base"/*.wav; do
      cmp -s "$wav" "$other/$(basename "$wav")" || fail "$name: the $variant run's $(basename "$wav") differs"
    done
  done
  ls "$base"/*.wav >/dev/null 2>&1 || fail "$name: no sound written"
done

if [ "$failures" -ne 0 ]; then
  for d in "${discs[@]}"; do
    read -r name _ <<<"$d"
    grep -v '^gs: frame' "$tmp/$name/fast/session.log" 2>/dev/null | tail -10 || cat "$tmp/$name/fast.txt"
  done
  exit 1
fi
echo "GS paths: the menu's, vandrak's and ironvale's frames and sound alike on the fast paths (1 and 4" \
  "threads) and the plain ones (2 threads)"
