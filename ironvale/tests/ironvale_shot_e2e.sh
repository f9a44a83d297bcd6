#!/usr/bin/env bash
# The road of a shot end to end, played with ps2run and ironvale_hero_probe
# on the sample disc with a fixture DESERT2: the sample one with the hero
# 20 units before the stone wall (at x = -15, a metal plate ahead on its
# right) holding weapon 3, the rifle of 10 rounds (speed 300, range 150)
# whose fire sound is the sample's 2,000 Hz tone (the throw's). A
# controller script presses R1 once a second ten times, then an 11th time
# while the empty rifle reloads; then the hero turns right and fires at
# the plate.
# usage: ironvale_shot_e2e.sh PS2RUN MKDISC MKLEVEL LEVELSRC LEVELDIR TONE_PROBE PIXEL_PROBE
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
level_src=$4
levels=$5
tone_probe=$6
pixel_probe=$7
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

# The fixture: a metal plate that ricochets shots, 8.5 wide and 12 high,
# 6 units ahead of the hero and right of its line of fire (x from -26 to
# -17.5, in front of the round pillar); the load-out selects slot 3; the
# hero and its start position stand at (-15, -2, 40); the rifles' muzzles
# (weapon 3's model is the soldiers' rifle) look 15 degrees above their
# barrels (the hero holds it low), so that the shots strike the wall.
mkdir -p "$tmp/src" "$tmp/out" "$tmp/shot"
cp "$level_src"/* "$tmp/src/"
awk '
  /^clump (rifle|soldierrifle)$/ { rifle = 1 }
  rifle && $0 == "  frame fire 0 0 3" { $0 = "  frame fire 0 0 3 -15"; rifle = 0 }
  /^world desert$/ { world = 1 }
  world && $0 == "end" { print "  box -26 -2 46 -17.5 10 47 box 707078 metal_ShotRicochet"; world = 0 }
  /^file / { desert0 = ($2 == "DESERT2.0") }
  desert0 && /^  scope InitialLoad$/ { load = 1 }
  load && /^  cmd 0 u32 0$/ { $0 = "  cmd 0 u32 3"; load = 0 }
  desert0 && /^  class (hero|startpos)$/ { place = 1 }
  place && /^  cmd 1 real / { sub(/real 0 -2 0 u32 0$/, "real -15 -2 40 u32 0"); place = 0 }
  { print }' "$level_src/sample_levels.txt" >"$tmp/src/sample_levels.txt"
grep -q '^  cmd 0 u32 3$' "$tmp/src/sample_levels.txt" || fail "the fixture's load-out"
grep -q 'metal_ShotRicochet$' "$tmp/src/sample_levels.txt" || fail "the fixture's plate"
grep -q '^  frame fire 0 0 3 -15$' "$tmp/src/sample_levels.txt" || fail "the fixture's rifle"
[ "$(grep -c 'real -15 -2 40 u32 0$' "$tmp/src/sample_levels.txt")" = 2 ] || fail "the fixture's hero"
"$mklevel" "$tmp/src/sample_levels.txt" "$tmp/out" >/dev/null || fail "mklevel"
cp "$tmp/out"/DESERT2.* "$tmp/shot/"
ironvale_disc "$tmp/disc" ironvale_hero_probe "$levels" "$tmp/shot"

# The script counts from D, the hero at rest until then (checked below).
# R1 for 4 frames at D + 60 k (k = 0 to 9), the 11th 20 frames after the
# 10th. Then the right stick right for 22 frames (the aim turns about 40
# degrees and the hero with it, its gun on the plate) and R1 again, 100
# frames after the 11th.
D=$ironvale_pad_start
pulls=()
for k in 0 1 2 3 4 5 6 7 8 9; do pulls+=($((D + 60 * k))); done
eleventh=$((D + 560))
plate=$((D + 660))
{
  for p in "${pulls[@]}" "$eleventh"; do
    echo "$p 0 +r1"
    echo "$((p + 4)) 0 -r1"
  done
  echo "$((D + 590)) 0 rx=255"
  echo "$((D + 612)) 0 rx=128"
  echo "$plate 0 +r1"
  echo "$((plate + 4)) 0 -r1"
} >"$tmp/shot.pad"
frames=$((plate + 18))
# A pull at p fires at p + 2; the picture of frame f shows four frames
# later. The pictures checked, for each shot at s: s + 4 (its flash), s + 5
# and s + 6 (its tracer), s + 8 (the flash gone); s + 3 of shots 1 to 4
# (the wall before shot 1, after it, after shot 2 and after shot 3); s + 12 and s + 16
# of shot 2 (its puff); and for the shot at the plate s + 3, s + 8, s + 10,
# s + 12 and s + 14.
pngs=()
for p in "${pulls[@]}"; do for k in 4 5 6 8; do pngs+=($((p + 2 + k))); done; done
for k in 0 1 2 3; do pngs+=($((pulls[k] + 5))); done
for k in 12 16; do pngs+=($((pulls[1] + 2 + k))); done
for k in 3 8 10 12 14; do pngs+=($((plate + 2 + k))); done
pngs=$(printf '%s\n' "${pngs[@]}" | sort -n | paste -sd,)
run() { "$ps2run" --disc "$tmp/disc" --out "$tmp/$1" --frames "$frames" --pad "$tmp/shot.pad" "${@:2}" >/dev/null 2>&1 ||
  fail "$1: exit code"; }
run shot1 --png "$pngs" &
run shot2 &
wait

log="$tmp/shot1/session.log"
! grep -q 'FILE: ' "$log" || fail "a fatal error: $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
loaded=$(ironvale_read "$log")
ironvale_settled "$log" "$D"

# clicked FROM: a click (2,000 Hz, 0.01 or more of the sound) in one of the
# 0.2 s windows, every 4th frame, of the 20 frames from FROM (the level's
# music plays under it, so the click is a small share: none at all without
# it).
clicked() { tone_heard "$tone_probe" "$tmp/shot1/sound.wav" 2000 "$1" $(($1 + 20)) 4 12 0.01; }

# --- Ten shots felt (the large motor at 100) and ten clicks, one a pull,
# none before the first and none for the 11th; after the reload the shot
# at the plate is felt too.
felt=$(grep -c 'motors 0 100$' "$log")
[ "$felt" = 11 ] || fail "$felt shots felt, not 11"
clicked $((loaded + 5)) && fail "a click before the first pull"
n=0
for p in "${pulls[@]}"; do
  n=$((n + 1))
  clicked "$p" || fail "no click for pull $n at frame $p"
done
clicked "$eleventh" && fail "a click for the 11th pull, on an empty rifle"

# --- The pictures. count PICTURE X0 X1 Y0 Y1 CLASS [ROWS]: the pixels of a
# class in the box (both ends in) of the picture of frame PICTURE, on every
# ROWS-th row (every other unless given). The muzzle's
# flash, additive over the floor (250, 229, 160 at its full), saturates to
# at least that; the tracer is a pale yellow line; the hole's core is black;
# sparks are white lines fading to yellow.
count() {
  local png
  png=$(printf '%s/shot1/frame_%06d.png' "$tmp" "$1")
  [ -f "$png" ] || { echo -1; return; }
  local pts=() x y
  for ((y = $4; y <= $5; y += ${7:-2})); do for ((x = $2; x <= $3; x++)); do pts+=("$x" "$y"); done; done
  "$pixel_probe" "$png" "${pts[@]}" | rgb | awk -v class="$6" '
    class == "flash" && $2 >= 250 && $3 >= 220 && $4 >= 140 { n++ }
    class == "tracer" && $2 >= 215 && $3 >= 180 && $4 >= 120 { n++ }
    class == "black" && $2 < 24 && $3 < 24 && $4 < 24 { n++ }
    class == "white" && $2 >= 200 && $3 >= 200 && $4 >= 200 { n++ }
    END { print n + 0 }'
}
# darker FROM TO X0 X1 Y0 Y1: the points of the box (every other row)
# darker in all three channels (blue by 3 or more, red and green by 2) in
# the picture of frame TO than in FROM's: something grey seen through.
darker() {
  local a b pts=() x y
  a=$(printf '%s/shot1/frame_%06d.png' "$tmp" "$1")
  b=$(printf '%s/shot1/frame_%06d.png' "$tmp" "$2")
  [ -f "$a" ] && [ -f "$b" ] || { echo -1; return; }
  for ((y = $5; y <= $6; y += 2)); do for ((x = $3; x <= $4; x++)); do pts+=("$x" "$y"); done; done
  paste <("$pixel_probe" "$a" "${pts[@]}" | rgb) <("$pixel_probe" "$b" "${pts[@]}" | rgb) |
    awk '$2 - $6 >= 2 && $3 - $7 >= 2 && $4 - $8 >= 3 { n++ } END { print n + 0 }'
}
# The shots' frames: the large motor's, one a pull, two frames after it.
mapfile -t shots < <(awk '/^gs: frame /{f=$3} / motors 0 100$/{print f}' "$log")
for k in 0 1 2 3 4 5 6 7 8 9; do
  [ "${shots[k]:-}" = $((pulls[k] + 2)) ] || fail "shot $((k + 1)) at frame ${shots[k]:-none}, not $((pulls[k] + 2))"
done
[ "${shots[10]:-}" = $((plate + 2)) ] || fail "the shot at the plate at frame ${shots[10]:-none}, not $((plate + 2))"
# The flash: about the muzzle (low in the middle of the picture, under the
# wall's foot) in the shot's picture, none there four frames later. The
# tracer: every fifth round, shots 1 and 6, a line from the muzzle to the
# wall in the two pictures after the flash; none for the other shots.
for k in 0 1 2 3 4 5 6 7 8 9; do
  s=$((pulls[k] + 2))
  n=$(count $((s + 4)) 220 340 340 446 flash)
  [ "$n" -ge 40 ] || fail "shot $((k + 1)): $n flash pixels at the muzzle in frame $((s + 4))"
  n=$(count $((s + 8)) 220 340 340 446 flash)
  [ "$n" = 0 ] || fail "shot $((k + 1)): the flash still shows in frame $((s + 8)) ($n pixels)"
  t=$(($(count $((s + 5)) 240 320 300 400 tracer) + $(count $((s + 6)) 240 320 300 400 tracer)))
  case $k in
  0 | 5) [ "$t" -ge 6 ] || fail "shot $((k + 1)): no tracer ($t pixels)" ;;
  *) [ "$t" = 0 ] || fail "shot $((k + 1)): a tracer ($t pixels), on a round not a fifth" ;;
  esac
done
# The hole: none on the wall before shot 1; after it a black core at the
# aim point, where the tracer ends (about x 281, y 316), the rest of the
# wall bare; shots 2 and 3 strike within it and grow it (each by a random
# share of a step, which one alone may not show at this size), so it is no
# smaller after shot 2 and larger after shot 3.
before=$(count $((pulls[0] + 5)) 200 360 200 360 black)
after1=$(count $((pulls[1] + 5)) 270 292 306 326 black)
all1=$(count $((pulls[1] + 5)) 200 360 200 360 black)
after2=$(count $((pulls[2] + 5)) 270 292 306 326 black)
after3=$(count $((pulls[3] + 5)) 270 292 306 326 black)
[ "$before" = 0 ] || fail "$before black pixels on the wall before the first shot"
[ "$after1" -ge 2 ] || fail "no hole at the aim point after shot 1 ($after1 pixels)"
[ "$all1" = "$after1" ] || fail "a hole away from the aim point after shot 1 ($all1 pixels, $after1 at it)"
[ "$after2" -ge "$after1" ] && [ "$after3" -gt "$after1" ] ||
  fail "the hole not grown by shots 2 and 3 ($after1, then $after2 and $after3 pixels)"
# The puff: the stone's dust rises from the hole over the wall's top, a
# grey haze over the sky above the hole (x 230 to 330, y 100 to 196) 12
# and 16 frames after shot 2 (no tracer), against the sky before it.
s=$((pulls[1] + 2))
puff=$(($(darker $((s + 3)) $((s + 12)) 230 330 100 196) + $(darker $((s + 3)) $((s + 16)) 230 330 100 196)))
[ "$puff" -ge 200 ] || fail "no grey puff over the hole after shot 2 ($puff points)"
# The plate, turned to (x 235 to 300, y 266 to 385 inside its edges): bare
# before the shot; sparks on it from 8 to 12 frames after the shot (the
# flash gone, the bullet stopped; thin lines flying every way, looked for
# on every row); no hole on it then, nor 14 frames after.
s=$((plate + 2))
n=$(count $((s + 3)) 235 300 266 385 white)
[ "$n" = 0 ] || fail "$n white pixels on the plate before the shot"
sparks=0
for k in 8 10 12; do sparks=$((sparks + $(count $((s + k)) 235 300 266 385 white 1))); done
[ "$sparks" -ge 8 ] || fail "no sparks on the plate ($sparks white pixels)"
for k in 8 14; do
  n=$(count $((s + k)) 235 300 266 385 black)
  [ "$n" = 0 ] || fail "a hole in the plate in frame $((s + k)) ($n black pixels)"
done

# --- Two runs: the same pictures and the same sound.
cmp -s <(grep '^gs: frame' "$log") <(grep '^gs: frame' "$tmp/shot2/session.log") || fail "two runs' frames differ"
cmp -s "$tmp/shot1/sound.wav" "$tmp/shot2/sound.wav" || fail "two runs' sound differs"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale shot end to end: all passed (DESERT2 at frame $loaded, ten clicks from frame $D)"
