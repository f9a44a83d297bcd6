#!/usr/bin/env bash
# The world effects end to end, played with ps2run and ironvale_hero_probe
# on the sample disc with a fixture DESERT2: the sample one with the hero at
# (-10, -2, 0) on the flat ground, under a directional light straight down
# with a "shadowManager" (shadows on, intensity 0.5); a pool of "water" 20 x
# 20 from (-18, 18) to (2, 38), 0.2 above the ground; a lamp with a
# "LightGlow" at (-10, 8, 50); a "CLightBox" 16 units a side about the
# hero's start holding a red point light of radius 10 (light-box mode 1)
# at (-10, 0, -6), between him and the camera (he settles at z = -2), so
# that it lights the side of him the camera sees; a "TestShot" straight
# down into the pool, whose "WaterSplash" bursts a "BasicEmitter" of
# magenta sprites. The controller script walks the hero into the pool and
# leaves him there. A second fixture has the manager's "enabled" at 0, no
# glow, and its light box far from the hero.
# usage: ironvale_world_effects_e2e.sh PS2RUN MKDISC MKLEVEL LEVELSRC LEVELDIR PIXEL_PROBE
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
level_src=$4
levels=$5
probe=$6
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

# fixture NAME ENABLED: the fixture level with the manager's "enabled" at
# ENABLED (and the glow only when 1, the light box about the hero's start
# only when 1, else far away), its files alone in $tmp/NAME.
fixture() {
  local name=$1 enabled=$2 box="-10 0 0"
  [ "$enabled" = 1 ] || box="100 0 100"
  mkdir -p "$tmp/src_$name" "$tmp/out_$name" "$tmp/$name"
  cp "$level_src"/* "$tmp/src_$name/"
  cat >"$tmp/effects_$name.txt" <<FIX
entity
  class CFXColorLight
  id 901
  scope CSystemCommands
  cmd 1 real 1 0 0 u32 3 real 0 0 1 u32 0 real 0 -1 0 u32 0 real 0 100 0 u32 0
  scope CFXBaseLight
  cmd 0 u32 1
  cmd 3 u32 1
  scope CFXColorLight
  cmd 0 u32 0xFF202020
end
entity
  class shadowManager
  id 902
  scope shadowManager
  cmd 0 real 0.5
  cmd 5 u32 $enabled
end
entity
  class water
  id 903
  scope CSystemCommands
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real -18 -1.8 18 u32 0
  scope water
  cmd 0 u32 2
  cmd 1 u32 2
  cmd 2 real 0.98
  cmd 3 real 0.5
  cmd 4 real -1
  cmd 5 real 0.5
  cmd 6 real 0.1
  cmd 7 u32 200
  cmd 8 real 5
  cmd 9 real 5
  cmd 10 real 1
  cmd 14 str water
end
entity
  class CEntity
  id 904
  scope CSystemCommands
  cmd 0 str DESERT2_BOX
  cmd 1 real 0.3 0 0 u32 3 real 0 0.3 0 u32 0 real 0 0 0.3 u32 0 real -10 8 50 u32 0
end
FIX
  [ "$enabled" = 1 ] && cat >>"$tmp/effects_$name.txt" <<FIX
entity
  class LightGlow
  id 905
  scope CSystemCommands
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real -10 8 50 u32 0
  scope LightGlow
  cmd 0 str flaresun
  cmd 1 real 4
  cmd 2 u32 0xFFFFC0
  cmd 3 u32 0
  cmd 4 u32 255
end
FIX
  cat >>"$tmp/effects_$name.txt" <<FIX
entity
  class CFXColorLight
  id 906
  scope CSystemCommands
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real -10 0 -6 u32 0
  scope CFXBaseLight
  cmd 0 u32 3
  cmd 2 real 10
  cmd 3 u32 1
  cmd 4 str redlamp
  cmd 5 u32 1
  scope CFXColorLight
  cmd 0 u32 0xFFFF0000
end
entity
  class CLightBox
  id 907
  scope CSystemCommands
  cmd 0 str DESERT2_VISBOX
  cmd 1 real 0.16 0 0 u32 3 real 0 0.16 0 u32 0 real 0 0 0.16 u32 0 real $box 0 u32 0
  scope CLightBox
  cmd 0 str redlamp
end
entity
  class TestShot
  id 908
  scope TestShot
  cmd 0 real 1
  cmd 1 real -5 10 30
  cmd 2 real -5 -10 30
  cmd 3 u32 3
  cmd 4 real 1
end
entity
  class BasicEmitter
  id 909
  scope CSystemCommands
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 0 0 0 u32 0
  scope BasicEmitter
  cmd 1 str WaterSplash
  cmd 5 real 600
  cmd 6 real 3
  cmd 7 real 40
  keys 9 key 0 size 1.5 rgb 255 0 255 alpha 255 key 3 size 1.5 rgb 255 0 255 alpha 255
end
FIX
  # The sample's own world effects (entities 140 to 146) give way to the
  # fixture's.
  awk -v fix="$tmp/effects_$name.txt" '
    desert0 && /^  class (hero|startpos)$/ { place = 1 }
    place && /^  cmd 1 real / { sub(/real 0 -2 0 u32 0$/, "real -10 -2 0 u32 0"); place = 0 }
    /^entity$/ { held = $0; holding = 1; next }
    holding && /^  id / { drop = desert0 && $2 >= 140 && $2 <= 146 }
    holding { held = held "\n" $0; if ($0 == "end") { if (!drop) print held; holding = 0; drop = 0 } next }
    /^file / { desert0 = ($2 == "DESERT2.0"); print; if (desert0) while ((getline l < fix) > 0) print l; next }
    { print }' "$level_src/sample_levels.txt" >"$tmp/src_$name/sample_levels.txt"
  [ "$(grep -c 'real -10 -2 0 u32 0$' "$tmp/src_$name/sample_levels.txt")" = 2 ] || fail "the fixture's hero"
  [ "$(grep -c '^  class shadowManager$' "$tmp/src_$name/sample_levels.txt")" = 1 ] || fail "the fixture's manager"
  "$mklevel" "$tmp/src_$name/sample_levels.txt" "$tmp/out_$name" >/dev/null || fail "mklevel $name"
  cp "$tmp/out_$name"/DESERT2.* "$tmp/$name/"
  ironvale_disc "$tmp/disc_$name" ironvale_hero_probe "$levels" "$tmp/$name"
}
fixture on 1
fixture off 0

# The script counts from D, the hero at rest by then (checked below). The
# stick forward from D for W frames takes the hero from the box into the
# pool, where he stands from about D + 40.
D=$ironvale_pad_start
W=22
cat >"$tmp/walk.pad" <<PAD
$D 0 ly=0
$((D + W)) 0 ly=128
PAD
A=$((D + W + 60)) B=$((D + W + 66))
frames=$((B + 1))
run() { "$ps2run" --disc "$tmp/disc_$1" --out "$tmp/$2" --frames "$frames" --pad "$tmp/walk.pad" \
  --png "$((D - 1)),$A,$B" >/dev/null 2>&1 || fail "$2: exit code"; }
run on on1 &
run on on2 &
wait
run off off1

log="$tmp/on1/session.log"
! grep -q 'FILE: ' "$log" || fail "a fatal error: $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
loaded=$(ironvale_read "$log")
ironvale_settled "$log" "$D"
# The shot goes in 1 s into the level, after the picture of frame D - 1.
[ $((loaded + 60)) -gt $((D - 1)) ] || fail "DESERT2.0 read at frame $loaded: the shot before frame $((D - 1))"
png() { printf '%s/%s/frame_%06d.png' "$tmp" "$1" "$2"; }
# at RUN FRAME X Y...: the pixels' colours, one "RRGGBB R G B" line each.
at() {
  local run=$1 frame=$2
  shift 2
  "$probe" "$(png "$run" "$frame")" "$@" | rgb
}
# darker A B: every channel of colour line A at most 0.8 of B's.
darker() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " ")
  exit !(x[2] <= 0.8 * y[2] && x[3] <= 0.8 * y[3] && x[4] <= 0.8 * y[4]) }'; }

# --- The shadow: the hero stands at the start, seen from far behind, his
# feet about (271, 430) on a light tile; (463, 428) is the floor 20 units
# to his right on a tile of the same colour. Darker under him, but not
# black (the projection's blend keeps part of the floor); the same floor
# without shadows. The shadow's soft blot moves with his idling: under him
# is the darkest pixel of row 428 from x 264 to 282 of those the run
# without shadows draws as plain floor (not the hero himself).
under=()
for ((x = 264; x <= 282; x++)); do under+=("$x" 428); done
shadow=$(paste -d' ' <(at on1 $((D - 1)) "${under[@]}") <(at off1 $((D - 1)) "${under[@]}") |
  awk -v floor="$(at off1 $((D - 1)) 463 428 | awk '{ print $1 }')" \
    '$5 == floor && (!n++ || $2 + $3 + $4 < m) { m = $2 + $3 + $4; p = $1 " " $2 " " $3 " " $4 } END { print p }')
mapfile -t on < <(at on1 $((D - 1)) 463 428)
on=("${shadow:-none 0 0 0}" "${on[0]}")
mapfile -t off < <(at off1 $((D - 1)) 271 428 463 428)
darker "${on[0]}" "${on[1]}" || fail "no shadow under the hero: ${on[0]} against ${on[1]}"
awk -v a="${on[0]}" 'BEGIN { split(a, x, " "); exit !(x[2] >= 40 && x[3] >= 30) }' ||
  fail "the shadow is black: ${on[0]}"
[ "${off[0]%% *}" = "${off[1]%% *}" ] || fail "a shadow with shadows off: ${off[0]} against ${off[1]}"
[ "${off[1]%% *}" = "${on[1]%% *}" ] || fail "the far floor differs: ${on[1]} against ${off[1]}"

# --- Wading: between frames A and B the hero stands in the pool; the
# water about him moves while the sky and the wall above it stay. The water
# is looked at over a grid on both sides of him (x 140 to 370 but his own
# column, y 395 to 445): its slow ripples leave many single points alike
# from one frame to the next, as the level's start shifts their phase.
water=()
for ((y = 395; y <= 445; y += 5)); do
  for ((x = 140; x <= 370; x += 10)); do ((x < 250 || x > 290)) && water+=("$x" "$y"); done
done
moved=$(paste -d' ' <(at on1 "$A" "${water[@]}") <(at on1 "$B" "${water[@]}") | awk '$1 != $5 { n++ } END { print n + 0 }')
[ "$moved" -ge 10 ] || fail "the water stood still while he waded: $moved of $((${#water[@]} / 2)) points moved"
mapfile -t a < <(at on1 "$A" 100 100 100 300)
mapfile -t b < <(at on1 "$B" 100 100 100 300)
[ "${a[0]%% *}" = "${b[0]%% *}" ] && [ "${a[1]%% *}" = "${b[1]%% *}" ] || fail "the camera moved: ${a[*]} / ${b[*]}"
grep -q 'hero: frame .* pos -10.00 -2.00 2[0-9]\.' "$log" || fail "the hero never stood in the pool"

# --- The shot into the pool: "WaterSplash" (the probe's watcher prints
# it) as the shot goes in.
grep -A1 'hero event: WaterSplash' "$log" | grep -q '^EE: TestShot 1.00 from (-5.0, 10.0, 30.0)' ||
  fail "no WaterSplash for the shot into the pool"

# The splash's burst: magenta sprites, slow and lasting 3 s, in the
# picture after the shot (1 s into the level) and none before it.
magenta() {
  local pts=() x y
  for ((y = 100; y <= 440; y += 4)); do for ((x = 0; x <= 636; x += 4)); do pts+=("$x" "$y"); done; done
  "$probe" "$(png on1 "$1")" "${pts[@]}" | rgb | awk '$2 >= 200 && $3 <= 80 && $4 >= 200' | wc -l
}
[ "$(magenta $((D - 1)))" -eq 0 ] || fail "magenta before the shot: $(magenta $((D - 1)))"
[ "$(magenta "$A")" -ge 4 ] || fail "no burst at the splash: $(magenta "$A") magenta points"

# --- The glow: the camera faces the lamp (at about (293, 243) on screen);
# its halo lights the wall about it, which the run without it shows grey.
mapfile -t on < <(at on1 $((D - 1)) 301 243 293 251)
mapfile -t off < <(at off1 $((D - 1)) 301 243 293 251)
for i in 0 1; do
  awk -v a="${on[$i]}" 'BEGIN { split(a, x, " "); exit !(x[2] >= 230 && x[3] >= 230 && x[4] >= 200) }' ||
    fail "no glow about the lamp: ${on[$i]}"
  darker "${off[$i]}" "${on[$i]}" || fail "the wall about the lamp is bright without the glow: ${off[$i]}"
done

# --- The light box: at the start the hero (about (270, 415)) stands in the
# box, lit by its red lamp; the run whose box is far away draws him alike
# but for the red. In the pool (frame A), outside the box, he has lost the
# tint: no pixel of him is redder than in that run.
# He stands a few pixels across: every pixel of him counts (which of his
# sides face the lamp changes as he idles).
hero_pts=()
for ((y = 396; y <= 440; y++)); do for ((x = 258; x <= 284; x++)); do hero_pts+=("$x" "$y"); done; done
# redder FRAME: the hero's pixels redder by 30 or more in on1 than in off1,
# with green and blue within 2.
redder() {
  paste -d' ' <(at on1 "$1" "${hero_pts[@]}") <(at off1 "$1" "${hero_pts[@]}") |
    awk 'function d(a, b) { return a > b ? a - b : b - a }
         $2 >= $6 + 30 && d($3, $7) <= 2 && d($4, $8) <= 2 { n++ } END { print n + 0 }'
}
[ "$(redder $((D - 1)))" -ge 6 ] || fail "no red tint on the hero in the light box: $(redder $((D - 1))) pixels"
[ "$(redder "$A")" -eq 0 ] || fail "the hero still red outside the light box: $(redder "$A") pixels"

# --- Two runs: the same pictures.
cmp -s <(frame_hashes "$log") <(frame_hashes "$tmp/on2/session.log") || fail "two runs' frames differ"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale world effects end to end: all passed (DESERT2 at frame $loaded)"
