#!/usr/bin/env bash
# The enemy soldiers end to end, played with ps2run and ironvale_hero_probe:
# a DESERT2 of its own (mklevel) with a floor at y = 0, the hero, and 15
# "Cenemy1" in a row 60 ahead of it (x from -70 to 70); an "EventTester"
# fires "_wave1" as the level starts, which wakes the first 14; the 15th
# (x = 70) waits for "_later", which nothing sends. The level is played
# twice side by side: once with the soldiers placed 10 above the floor and
# once placed on it.
# - The soldiers stand on the floor: every drawn soldier's feet are at the
#   floor's height in the probe's lines, and the frames of the two plays
#   are the same (a soldier placed 10 up is drawn where one placed on the
#   floor is, and a play repeats).
# - At most 13 soldiers are drawn in any frame, and the one not woken never.
# - In a picture of the play, each soldier's figure is one piece from its
#   chest down to its feet, and the feet are on the floor well below the
#   horizon (not the body on the horizon with the feet apart from it).
# - A second play of the same disc gives the same frames.
# Then the sample disc's own DESERT2, walked through: the second soldier,
# inside the building, sleeps (never drawn) until the hero comes in through
# the building's door, whose box sends "_wave1"; woken, he is drawn
# standing on the floor (y = -2) where he was placed, (90, 49), at his
# cover, crouches there behind the low wall, and the hero's shot over the
# wall kills him (he lies flat). The courtyard's guard sleeps until the hero steps into the
# courtyard's mouth, then holds two of his patrol's covers in turn; the
# helicopter, woken by the door, is not seen before it and then hangs its
# rope under it. On to the gate past the second soldier: its end-level
# objective ends the level (END read about 3 s later).
# usage: ironvale_soldier_e2e.sh PS2RUN MKDISC MKLEVEL LEVELDIR PIXELPROBE
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
levels=$4
pixelprobe=$5
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

# level HEIGHT: the level text with the soldiers placed HEIGHT above the floor.
level() {
  cat <<'LEVEL'
world floor
floor -150 -50 150 150 0 10 floor 808080 default_surface
end
LEVEL
  ironvale_fixture_resources floor soldier
  cat <<'LEVEL'
engine headwraper HEADWRAPER vxID_CLUMP headwraper
engine iraqbarret IRAQBARRET vxID_CLUMP iraqbarret
engine iraqhelmet1 IRAQHELMET1 vxID_CLUMP iraqhelmet1
engine iraqhelmet2 IRAQHELMET2 vxID_CLUMP iraqhelmet2
engine iraqsmallhat IRAQSMALLHAT vxID_CLUMP iraqsmallhat
engine iraqfacea IRAQFACEA vxID_CLUMP iraqfacea
engine iraqfaceb IRAQFACEB vxID_CLUMP iraqfaceb
engine iraqfacec IRAQFACEC vxID_CLUMP iraqfacec
engine iraqmask IRAQMASK vxID_CLUMP iraqmask
level level DESERT2_LEVEL texdict floor collision:floor
file DESERT2.0
LEVEL
ironvale_fixture_entities
cat <<'LEVEL'
entity
  class hero
  id 80
  scope CSystemCommands
  cmd 0 str HERO
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 0 0 0 u32 0
end
LEVEL
  # The soldiers: each placement clump hidden, woken by "_wave1" (the last
  # by "_later"), facing the hero.
  local i x wake
  for i in $(seq 0 14); do
    x=$((-70 + 10 * i))
    wake=_wave1
    [ "$i" -eq 14 ] && wake=_later
    cat <<SOLDIER
entity
  class Cenemy1
  id $((100 + i))
  scope CSystemCommands
  cmd 0 str V001_RUN
  cmd 1 real -1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 -1 u32 0 real $x $1 60 u32 0
  cmd 4 u32 1
  scope Cenemy1
  cmd 0 str $wake
end
SOLDIER
  done
  cat <<'LEVEL'
entity
  class EventTester
  id 130
  scope EventTester
  cmd 0 str _wave1
  cmd 1 u32 1
end
LEVEL
  ironvale_fixture_end
}

# DESERT2 is read at about frame 120; the frames from 150 on are compared,
# and frame 180 is looked at.
frames=200
first=150
shot=180
for run in up on; do
  mkdir -p "$tmp/src_$run" "$tmp/levels_$run"
  height=10
  [ "$run" = on ] && height=0
  level "$height" >"$tmp/src_$run/level.txt"
  "$mklevel" "$tmp/src_$run/level.txt" "$tmp/levels_$run" >/dev/null || fail "mklevel ($run)"
  ironvale_disc "$tmp/disc_$run" ironvale_hero_probe "$levels" "$tmp/levels_$run"
done
# The sample's walk: the stick forward for 6 frames from D, then left (+x)
# through the door's box (x from 14 to 20, z from 1 to 9) to x 90, before
# the second soldier and the low wall he crouches behind (x from 82 to 98,
# z from 40 to 43); a step back and one shot over the wall; right (-x) to
# x 61 and forward into the courtyard's mouth (x from 52 to 68, z from 40
# to 56), then left behind the wall to x 108 and forward into the gate (x
# from 100 to 120, z from 57 to 63), out of the guard's sight while he
# holds G1 and G2.
ironvale_disc "$tmp/disc_sample" ironvale_hero_probe "$levels" ""
D=$ironvale_pad_start
cat >"$tmp/walk.pad" <<PAD
$D 0 ly=0
$((D + 6)) 0 ly=128
$((D + 10)) 0 lx=0
$((D + 92)) 0 lx=128
$((D + 94)) 0 ly=255
$((D + 103)) 0 ly=128
$((D + 108)) 0 +r1
$((D + 112)) 0 -r1
$((D + 120)) 0 lx=255
$((D + 146)) 0 lx=128
$((D + 148)) 0 ly=0
$((D + 187)) 0 ly=128
$((D + 189)) 0 lx=0
$((D + 232)) 0 lx=128
$((D + 234)) 0 ly=0
$((D + 243)) 0 ly=128
PAD
for run in up on; do
  "$ps2run" --disc "$tmp/disc_$run" --out "$tmp/out_$run" --frames "$frames" --png "$shot" >/dev/null 2>&1 &
done
wait
"$ps2run" --disc "$tmp/disc_on" --out "$tmp/out_again" --frames "$frames" >/dev/null 2>&1 &
"$ps2run" --disc "$tmp/disc_sample" --out "$tmp/out_sample" --frames $((D + 450)) --pad "$tmp/walk.pad" >/dev/null 2>&1 &
wait
for run in up on again; do
  log="$tmp/out_$run/session.log"
  [ -f "$log" ] || fail "no session log ($run)"
  ! grep -q 'FILE: ' "$log" || fail "a fatal error ($run): $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
done
log="$tmp/out_up/session.log"

# The probe's soldier lines: drawn count, then x y z of each drawn soldier.
lines=$(grep -c '^EE: soldiers: ' "$log")
[ "${lines:-0}" -ge 3 ] || fail "too few soldier lines: ${lines:-0}"
most=$(awk '/^EE: soldiers: /{ if ($6 > m) m = $6 } END { print m + 0 }' "$log")
[ "$most" -ge 10 ] || fail "too few soldiers drawn: at most $most"
[ "$most" -le 13 ] || fail "more than 13 soldiers drawn: $most"
# Every drawn soldier's feet within 0.05 of the floor, none at x = 70.
off=$(awk '/^EE: soldiers: /{ for (i = 8; i + 2 <= NF; i += 3) {
             if ($(i + 1) < -0.05 || $(i + 1) > 0.05) print "y", $(i + 1), "at x", $i, "frame", $4
             if ($i > 69) print "the sleeper drawn at frame", $4 } }' "$log" | head -3)
[ -z "$off" ] || fail "soldiers off the floor or the sleeper drawn: $off"

# The two plays draw the same frames.
a=$(frame_hashes "$log" | awk -v f="$first" '$3 >= f')
b=$(frame_hashes "$tmp/out_on/session.log" | awk -v f="$first" '$3 >= f')
[ -n "$a" ] || fail "no frames from $first"
[ "$a" = "$b" ] || fail "the soldiers placed 10 up and on the floor draw different frames: $(diff <(echo "$a") <(echo "$b") | head -2 | tr '\n' ' ')"

# A second play of the same disc draws the same frames.
c=$(frame_hashes "$tmp/out_again/session.log" | awk -v f="$first" '$3 >= f')
[ "$b" = "$c" ] || fail "two plays of one disc draw different frames: $(diff <(echo "$b") <(echo "$c") | head -2 | tr '\n' ' ')"

# The picture: the sky is the level's clear colour, the figures (unlit, the
# fixture has no lights) black, the floor the rest. The horizon is the
# first row below the sky at the left edge, where no soldier stands; each
# figure is found by its black on the row 30 above the horizon (its chest).
png="$tmp/out_on/frame_$(printf %06d "$shot").png"
if [ ! -f "$png" ]; then
  fail "no picture of frame $shot"
else
  # Every second column of rows 200 to 330.
  args=()
  for y in $(seq 200 330); do for x in $(seq 0 2 638); do args+=("$x" "$y"); done; done
  figures=$("$pixelprobe" "$png" "${args[@]}" | awk '
    { y = 200 + int((NR - 1) / 320); x = 2 * ((NR - 1) % 320); c[x, y] = $1 }
    END {
      sky = c[0, 200]
      for (h = 200; h <= 330 && c[0, h] == sky; h++) {}
      chest = h - 30
      n = 0; last = -100
      for (x = 0; x < 640; x += 2) if (c[x, chest] == "000000") {
        if (x - last > 8) { n++; lo[n] = x }
        hi[n] = x; last = x
      }
      for (i = 1; i <= n; i++) {
        a = lo[i] - 12; b = hi[i] + 12; gap = 0; low = chest
        for (y = chest; y <= 330 && !gap; y++) {
          black = 0
          for (x = a; x <= b; x += 2) if (c[x, y] == "000000") black = 1
          if (black) low = y; else gap = 1
        }
        broken = 0
        for (y2 = low + 1; y2 <= 330; y2++) for (x = a; x <= b; x += 2) if (c[x, y2] == "000000") broken = 1
        printf "%d %d %d %d %d\n", lo[i], low - h, broken, h, n
      }
    }')
  count=$(echo "$figures" | grep -c .)
  [ "$count" -ge 8 ] || fail "too few figures in frame $shot: $count"
  bad=$(echo "$figures" | awk '$3 != 0 { print "figure at x", $1, "in pieces" }
                               $2 < 30 { print "figure at x", $1, "ends", $2, "rows below the horizon" }' | head -3)
  [ -z "$bad" ] || fail "soldier figures not standing on the floor: $bad"
fi

# --- The sample's second soldier: asleep and not drawn until the hero
# reaches the door, then drawn on the floor at (90, 49).
log="$tmp/out_sample/session.log"
! grep -q 'FILE: ' "$log" || fail "the sample: a fatal error: $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
ironvale_settled "$log" "$D"
# (The probe prints every 10th tick, and the hero walks some 11 units in
# 10 ticks, more than the box is wide: he went in after his last line
# outside the door's box, "outside", and by the first line either in it or
# past it on the far side, both lines between its sides z = 1 and 9.)
read -r outside door <<<"$(awk '/^gs: frame /{f=$3} /^EE: hero: frame / {
  x = $10; z = $12; inside = x >= 14 && x <= 20 && z >= 1 && z <= 9
  across = seen && z >= 1 && z <= 9 && lz >= 1 && lz <= 9 && ((lx < 14 && x > 20) || (lx > 20 && x < 14))
  if (inside || across) { print last, f; exit }
  last = f; lx = x; lz = z; seen = 1 }' "$log")"
[ -n "${door:-}" ] || fail "the sample: the hero never came in through the door"
# Each soldier line of the sample: session frame, x, y, z, head height,
# whether he holds a cover.
men=$(awk '/^gs: frame /{f=$3} /^EE: soldier: /{ print f, $10, $11, $12, $14, $20, $6 }' "$log")
# The second soldier's lines (x 80 to 100, z 40 to 60; the activity last:
# 2 dying, 3 dead); his cover's base (90, 48).
inside=$(echo "$men" | awk '$2 >= 80 && $2 <= 100 && $4 >= 40 && $4 <= 60')
early=$(echo "$inside" | awk -v to="${outside:-0}" '$1 <= to' | head -1)
[ -z "$early" ] || fail "the sample: the second soldier drawn before the door: $early"
[ -n "$inside" ] || fail "the sample: the second soldier never drawn"
first=$(echo "$inside" | head -1)
echo "$first" | awk '{ exit !(($2 - 90) ^ 2 + ($4 - 49) ^ 2 < 9) }' ||
  fail "the sample: the second soldier not first drawn where placed, (90, 49): $first"
bad=$(echo "$inside" | awk '$3 < -2.05 || $3 > -1.95' | head -1)
[ -z "$bad" ] || fail "the sample: the second soldier off the floor: $bad"
# He fights at his cover: alive, within 4 of its base, where he crouches
# behind the low wall (holding the cover, his head more than 3 below its
# first, standing height) before the hero's shot. (His fire from there,
# whose first hit kills the hero, is shown by ironvale_road_e2e.)
strayed=$(echo "$inside" | awk '$7 < 2 && ($2 - 90) ^ 2 + ($4 - 48) ^ 2 >= 16' | head -1)
[ -z "$strayed" ] || fail "the sample: the second soldier left his cover: $strayed"
hero_shot=$(awk '/^gs: frame /{f=$3} /^EE: hero shot: / { print f; exit }' "$log")
crouched=$(echo "$inside" | awk -v t="${hero_shot:-0}" -v s="$(echo "$first" | awk '{ print $5 }')" '$1 < t && $6 == 1 && $5 < s - 3' | head -1)
[ -n "$crouched" ] || fail "the sample: the second soldier not crouched at his cover before the hero's shot (at ${hero_shot:-never})"
# The hero's one shot kills him: "BodyCountPlus", and he ends lying (his
# head about 1 above the floor).
grep -q '^EE: hero event: BodyCountPlus$' "$log" || fail "the sample: no BodyCountPlus for the second soldier"
echo "$inside" | tail -1 | awk '{ exit !($7 == 3 && $5 < 2) }' || fail "the sample: the second soldier not lying dead: $(echo "$inside" | tail -1)"
# The guard sleeps until the hero steps into the courtyard's mouth (x 52
# to 68, z 40 to 56), then holds the covers G1 (60, 72) and then G2 (60,
# 92) of his patrol.
mouth=$(awk '/^gs: frame /{f=$3} /^EE: hero: frame / && $10 >= 52 && $10 <= 68 && $12 >= 40 && $12 <= 56 { print f; exit }' "$log")
[ -n "$mouth" ] || fail "the sample: the hero never in the courtyard's mouth"
guards=$(echo "$men" | awk '$2 >= 50 && $2 <= 80 && $4 >= 60 && $4 <= 100')
early=$(echo "$guards" | awk -v to="${mouth:-0}" '$1 < to - 10' | head -1)
[ -z "$early" ] || fail "the sample: the guard drawn before the hero reached the courtyard: $early"
guard=$(echo "$guards" | awk '$6 == 1 {
  at = ""
  if (($2 - 60) ^ 2 + ($4 - 72) ^ 2 < 100) at = "G1"
  else if (($2 - 60) ^ 2 + ($4 - 92) ^ 2 < 100) at = "G2"
  if (at != "" && at != last) { printf "%s%s", (n++ ? " " : ""), at; last = at } }')
case "$guard" in "G1 G2"*) ;; *) fail "the sample: the guard's patrol covers in turn: ${guard:-none}" ;; esac
# The helicopter wakes with the door: no rotor line before the hero came
# in, then one hovering with the rope's top hung under it (its rope node 10
# below the rotor).
heli=$(awk '/^gs: frame /{f=$3} /^EE: helicopter: /{ print f, $6, $7, $8, $11, $12, $13 }' "$log")
pre=$(echo "$heli" | awk -v to="${outside:-0}" '$1 <= to' | head -1)
[ -z "$pre" ] || fail "the sample: the helicopter flies before the door: $pre"
[ -n "$heli" ] || fail "the sample: no helicopter after the door"
hung=$(echo "$heli" | awk '{ d = $3 - $6 } ($2 - $5) ^ 2 + ($4 - $7) ^ 2 < 9 && d > 6 && d < 14' | head -1)
[ -n "$hung" ] || fail "the sample: the helicopter's rope never hangs under it: $(echo "$heli" | tail -1)"
# --- The sample's gate: END read 150 to 230 frames after the hero is in it.
gate=$(awk '/^gs: frame /{f=$3} /^EE: hero: frame / && $10 >= 100 && $10 <= 120 && $12 >= 57 && $12 <= 63 { print f; exit }' "$log")
ended=$(frame_of_line "$log" 'EE: loadnig END.dat')
if [ -z "$gate" ] || [ "$ended" -lt 0 ]; then
  fail "the sample: the hero at the gate at frame ${gate:-never}, END read at $ended"
else
  [ $((ended - gate)) -ge 150 ] && [ $((ended - gate)) -le 230 ] || fail "the sample: END read $((ended - gate)) frames after the gate"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale soldier end to end: all passed ($lines soldier lines, at most $most drawn)"
