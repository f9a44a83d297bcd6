#!/usr/bin/env bash
# The breakable and shootable physics objects end to end, played with ps2run
# and ironvale_physics_probe: a DESERT2 of its own (mklevel) with a glass
# pane, a glass clump, a three-stage barrel with the sound of its end, a
# shrapnel bomb, a flag and a rope, seen by the camera the framework places
# at the origin looking along +z, and the probe's "TestBlast" and
# "TestShot"s firing at them at set times of the level.
# A point (x, y, z) shows at (320 (1 - x / (z tan 30)),
# 224 (1 - y / (z tan 30 x 448 / 640))).
# usage: ironvale_glass_e2e.sh PS2RUN MKDISC MKLEVEL MKWAVEDICT LEVELDIR PIXEL_PROBE TONE_PROBE
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
mkwavedict=$4
levels=$5
probe=$6
tone_probe=$7
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

mkdir -p "$tmp/src" "$tmp/levels"
"$mkwavedict" "$tmp/src/sounds.dict" --name sounds creak=tone:1000:0.3:22050 || fail "mkwavedict"
cat >"$tmp/src/glass_level.txt" <<'LEVEL'
world ground
  floor -150 -150 150 150 -2 10 floor FFFFFF dirt
end
clump barrel0
  box -1.5 0 -1.5 1.5 4 1.5 barrel0
  proxybox 0 metal -1.5 0 -1.5 1.5 4 1.5
end
clump barrel1
  box -1.5 0 -1.5 1.5 3 1.5 barrel1
  proxybox 0 metal -1.5 0 -1.5 1.5 3 1.5
end
clump barrel2
  box -1.5 0 -1.5 1.5 2 1.5 barrel2
  proxybox 0 metal -1.5 0 -1.5 1.5 2 1.5
end
file DESERT2.dat
engine tex DESERT2_TXD vxID_TEXDICTIONARY physdict
engine world DESERT2_WORLD vxID_WORLD ground
engine glass DESERT2_GLASS vxID_CLUMP glasssheet
engine barrel0 DESERT2_BARREL0 vxID_CLUMP barrel0
engine barrel1 DESERT2_BARREL1 vxID_CLUMP barrel1
engine barrel2 DESERT2_BARREL2 vxID_CLUMP barrel2
engine flag DESERT2_FLAG vxID_CLUMP flag
embed sounds DESERT2_SOUNDS vxaID_WAVEDICT sounds.dict
level level DESERT2_LEVEL physdict ground collision:ground
file DESERT2.0
entity
  class UserPreference
  id 1
end
entity
  class FysxManager
  id 20
  scope FysxManager
  cmd 0 real 9.8
  cmd 2 real 0.002
  cmd 3 real 0.004
  cmd 4 u32 20
end
entity
  class collWorld
  id 21
  scope CSystemCommands
  cmd 0 str DESERT2_WORLD
end
entity
  class SurfaceList
  id 22
  scope SurfaceList
  cmd 2 real 0.5
  cmd 38 real 0.5
end
entity
  class simplecamera
  id 23
end
# The level's world behaviour draws the level resource's world as the
# current world, with the main world's clumps (the barrel) and the
# transparent list (the pane, the shards, the shrapnel); its own ambient
# light is off.
entity
  class ObrexWorld
  id 10
  scope ObrexWorld
  cmd 0 str iMsgDoRender
  cmd 5 u32 1
  cmd 7 u32 4
  cmd 8 u32 5
  cmd 16 u32 0
  cmd 23 u32 0xFF000080
  cmd 26 real 0.1
  cmd 27 real 65
  cmd 32 real 0
end
entity
  class CFXColorLight
  id 12
  scope CFXBaseLight
  cmd 0 u32 2
  scope CFXColorLight
  cmd 0 u32 0xFF804020
end
entity
  class SoundMicrophone
  id 40
  scope SoundMicrophone
  cmd 2 real 1
end
entity
  class CSoundPropertyHelper
  id 41
  scope CSoundPropertyHelper
  cmd 5 real 100
  cmd 4 real 5
end
# The pane: 15 x 15 in the plane z = 45 facing the camera, x from -20 to
# -5, y from 0 to 15 (columns 381-566, lines 39-224), a 5 x 5 crack grid,
# red at half alpha.
entity
  class GlassPane
  id 50
  scope CSystemCommands
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real -12.5 7.5 45 u32 0
  scope GlassPane
  cmd 1 real 1.5
  cmd 2 real 1.5
  cmd 3 u32 5
  cmd 4 u32 5
  cmd 5 real 0.5
  cmd 6 u32 0x80FF0000
  cmd 7 str glass
  cmd 8 str shard
  cmd 0 u32 1
end
# The glass sheet (10 x 10, 18 triangles) about (15, 5, 45): x from 10 to
# 20, y from 0 to 10 (columns 74-197, lines 101-224).
entity
  class GlassClump
  id 51
  scope CSystemCommands
  cmd 0 str DESERT2_GLASS
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 15 5 45 u32 0
  scope GlassClump
  cmd 0 u32 1
end
# The barrel's three stages, 4, 3 and 2 high, standing on the floor at
# (0, -2, 20): hits of damage 40 against 100 take it from stage 0 to 1 (its
# top at y = 1), 2 (at y = 0) and gone; then "BarrelGone", which plays the
# creak once.
entity
  class FysxStatic
  id 52
  scope CSystemCommands
  cmd 0 str DESERT2_BARREL0
  cmd 0 str DESERT2_BARREL1
  cmd 0 str DESERT2_BARREL2
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 0 -2 20 u32 0
  scope FysxStatic
  cmd 2 u32 1
  cmd 3 u32 1
  cmd 5 real 100
  cmd 8 str BarrelGone
  cmd 0 u32 1
end
entity
  class TriggeredSound
  id 53
  scope TriggeredSound
  cmd 0 str BarrelGone
  cmd 1 str creak
end
# The bomb about (-8, -1, 15), fired when the level is read.
entity
  class ShrapnelBomb
  id 54
  scope CSystemCommands
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real -8 -1 15 u32 0
  scope ShrapnelBomb
  cmd 0 str BombGo
  cmd 2 str shrapnel
  cmd 3 u32 0xFFFFA028
  cmd 5 u32 8
  cmd 6 u32 8
  cmd 7 real 0.5
  cmd 8 real 0.2
  cmd 9 real 10
  cmd 10 real 0.5
end
entity
  class EventTester
  id 55
  scope EventTester
  cmd 0 str BombGo
  cmd 1 u32 1
end
# The flag's pole at (-2, -2, 40); its cloth hangs from the pole's top,
# x from -2 to 6, y from 8 to 12 (columns 237-348, lines 58-113).
entity
  class ClumpCloth
  id 56
  scope CSystemCommands
  cmd 0 str DESERT2_FLAG
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real -2 -2 40 u32 0
  scope ClumpCloth
  cmd 0 u32 1
end
# The rope, 10 long in ten segments, from its anchor at (15, 12, 30)
# (column 43, line 2): hanging, it reaches line 187.
entity
  class FysxRope
  id 57
  scope CSystemCommands
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 15 12 30 u32 0
  scope FysxRope
  cmd 2 u32 10
  cmd 3 real 1
  cmd 4 real 0.05
  cmd 5 real 1
  cmd 6 str rope
  cmd 7 real 1
  cmd 1 u32 1
end
# A blast at 1 s between the two glasses (13.8 from each centre), radius
# 40, of a weapon without damage; at 1.5 s probe shots of no damage
# (weapon 3) through the middle of each glass; shots of damage 40 (weapon
# 1) along +z at the barrel at 2, 2.5 and 3 s, and probe shots above each
# stage's top and below it.
entity
  class TestBlast
  id 60
  scope TestBlast
  cmd 0 real 1
  cmd 1 real 1.25 6.25 45
  cmd 2 real 40
  cmd 3 u32 2
  cmd 4 real 0
end
entity
  class TestShot
  id 58
  scope TestShot
  cmd 0 real 1.5
  cmd 1 real -12.5 7.5 0
  cmd 2 real -12.5 7.5 60
  cmd 3 u32 3
  cmd 4 real 0
end
entity
  class TestShot
  id 59
  scope TestShot
  cmd 0 real 1.5
  cmd 1 real 15 5 0
  cmd 2 real 15 5 60
  cmd 3 u32 3
  cmd 4 real 0
end
entity
  class TestShot
  id 62
  scope TestShot
  cmd 0 real 1.8
  cmd 1 real 0 1.5 0
  cmd 2 real 0 1.5 40
  cmd 3 u32 3
  cmd 4 real 0
end
entity
  class TestShot
  id 63
  scope TestShot
  cmd 0 real 2
  cmd 1 real 0.0 0 0.0
  cmd 2 real 0.0 0 40.0
  cmd 3 u32 1
  cmd 4 real 40
end
entity
  class TestShot
  id 64
  scope TestShot
  cmd 0 real 2.2
  cmd 1 real 0.0 1.5 0.0
  cmd 2 real 0.0 1.5 40.0
  cmd 3 u32 3
  cmd 4 real 0
end
entity
  class TestShot
  id 65
  scope TestShot
  cmd 0 real 2.2
  cmd 1 real 0.0 0.5 0.0
  cmd 2 real 0.0 0.5 40.0
  cmd 3 u32 3
  cmd 4 real 0
end
entity
  class TestShot
  id 66
  scope TestShot
  cmd 0 real 2.5
  cmd 1 real 0.0 0 0.0
  cmd 2 real 0.0 0 40.0
  cmd 3 u32 1
  cmd 4 real 40
end
entity
  class TestShot
  id 67
  scope TestShot
  cmd 0 real 2.7
  cmd 1 real 0.0 0.5 0.0
  cmd 2 real 0.0 0.5 40.0
  cmd 3 u32 3
  cmd 4 real 0
end
entity
  class TestShot
  id 68
  scope TestShot
  cmd 0 real 2.7
  cmd 1 real 0.0 -0.5 0.0
  cmd 2 real 0.0 -0.5 40.0
  cmd 3 u32 3
  cmd 4 real 0
end
entity
  class TestShot
  id 69
  scope TestShot
  cmd 0 real 3
  cmd 1 real 0.0 -1 0.0
  cmd 2 real 0.0 -1 40.0
  cmd 3 u32 1
  cmd 4 real 40
end
entity
  class TestShot
  id 70
  scope TestShot
  cmd 0 real 3.2
  cmd 1 real 0.0 -1 0.0
  cmd 2 real 0.0 -1 40.0
  cmd 3 u32 3
  cmd 4 real 0
end
running
custom StartSystem
LEVEL
"$mklevel" "$tmp/src/glass_level.txt" "$tmp/levels" || fail "mklevel"

# The sample levels, this one in place of DESERT2.
ironvale_disc "$tmp/disc" ironvale_physics_probe "$levels" "$tmp/levels"

# DESERT2 is read at about frame 100 (after the three short attract
# levels); the blast is 1 s into it and the shards are gone 6 s after it:
# 7.2 s of the level (430 frames) and the frames before it.
frames=540
play_twice "$tmp/disc" $frames 100-$frames
log="$tmp/out1/session.log"
expect_line "$log" 'EE: done reading DESERT2.0'
! grep -q '^EE: .*OBREX_LEVEL' "$log" || fail "the level resource: $(grep '^EE: .*OBREX_LEVEL' "$log")"
! grep -q 'FILE: ' "$log" || fail "a fatal error: $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
loaded=$(frame_of_line "$log" 'EE: done reading DESERT2.0')
if ! [ "${loaded:-0}" -ge 100 ] || ! [ $((loaded + 435)) -le $frames ]; then
  fail "DESERT2.0 read at frame ${loaded:-never}"
  echo "$failures failures"
  exit 1
fi
png() { printf '%s/out1/frame_%06d.png' "$tmp" "$1"; }
backdrop=000080

# --- The blast and the glass. The blast goes off once, 1 s into the level.
[ "$(grep -c '^EE: TestBlast ' "$log")" = 1 ] || fail "blasts: $(grep '^EE: TestBlast ' "$log" | tr '\n' ' ')"
blast=$(frame_of_line "$log" 'EE: TestBlast 1.00: sent')
[ -n "$blast" ] && [ "$blast" -ge $((loaded + 55)) ] && [ "$blast" -le $((loaded + 65)) ] ||
  fail "the blast at frame ${blast:-never}, DESERT2 read at $loaded"
blast=${blast:-$((loaded + 60))}
# The glass clump stands whole, lit by the ambient light alone, until the
# blast, and is gone from then on: the backdrop shows where it stood.
lit=$(awk 'BEGIN { printf "%02X%02X%02X", 255 * 128 / 255 - 0.5, 255 * 64 / 255 - 0.5, 255 * 32 / 255 - 0.5 }')
sheet_points=(135 162 90 110 190 215)
for f in $((loaded + 10)) $((blast - 5)); do
  got=$("$probe" "$(png "$f")" "${sheet_points[@]}" | tr '\n' ' ')
  [ "$got" = "$lit $lit $lit " ] || fail "frame $f: the glass clump is not whole: $got"
done
for f in $((blast + 10)) $((blast + 60)); do
  got=$("$probe" "$(png "$f")" "${sheet_points[@]}" | tr '\n' ' ')
  [ "$got" = "$backdrop $backdrop $backdrop " ] || fail "frame $f: the glass clump is still there: $got"
done
# The blast set every shard loose: shots through the middle of each glass
# half a second later find nothing.
for at in "-12.5, 7.5" "15.0, 5.0"; do
  expect_line "$log" "EE: TestShot 1.50 from ($at, 0.0): no hit"
done
# The pane, drawn through the world's transparent list, tints the backdrop
# red (0x80FF0000 at half alpha) until the blast; half a second after it
# the backdrop shows there.
for f in $((loaded + 10)) $((blast - 5)); do
  got=$("$probe" "$(png "$f")" 480 130)
  [ "$got" = 7F0040 ] || fail "frame $f: the pane does not tint the backdrop: $got"
done
got=$("$probe" "$(png $((blast + 30)))" 480 130)
[ "$got" = "$backdrop" ] || fail "frame $((blast + 30)): the pane is still there: $got"
# Colours of the frame over a grid of every third pixel, one a line.
grid_colours() {
  local args=()
  for ((y = $2; y <= $3; y += 3)); do for ((x = $4; x <= $5; x += 3)); do args+=("$x" "$y"); done; done
  "$probe" "$(png "$1")" "${args[@]}"
}
# How many of the colours read lie within the ranges of red, green and
# blue: count_colours RMIN RMAX GMIN GMAX BMIN BMAX.
count_colours() {
  local n=0 c r g b
  while read -r c; do
    r=$((16#${c:0:2})) g=$((16#${c:2:2})) b=$((16#${c:4:2}))
    [ "$r" -ge "$1" ] && [ "$r" -le "$2" ] && [ "$g" -ge "$3" ] && [ "$g" -le "$4" ] && [ "$b" -ge "$5" ] &&
      [ "$b" -le "$6" ] && n=$((n + 1))
  done
  echo "$n"
}
# A pane shard's red over the backdrop or the floor.
shard_red() { count_colours 160 255 0 16 0 48; }
# The blast flings the pane's shards: they show in the frames right after
# it, and 6 s later none is left.
for f in $((blast + 7)) $((blast + 8)); do
  [ "$(grid_colours "$f" 0 447 0 639 | shard_red)" -gt 0 ] || fail "frame $f: no shard of the pane"
done
[ "$(grid_colours $((blast + 368)) 0 447 0 639 | shard_red)" = 0 ] || fail "shards left 6 s after the blast"
# The bomb's fragments (0xFFFFA028 on their texture) show about (615, 261)
# just after the level is read and are gone half a second later.
fragment() { count_colours 224 255 64 176 0 48; }
[ "$(grid_colours $((loaded + 4)) 230 300 580 639 | fragment)" -gt 0 ] ||
  fail "frame $((loaded + 4)): no fragment of the bomb"
[ "$(grid_colours $((loaded + 30)) 230 300 580 639 | fragment)" = 0 ] ||
  fail "frame $((loaded + 30)): fragments of the bomb left"

# --- The barrel: each shot of damage 40 advances its stage, probe shots of
# no damage find its top where each stage has it, and after the third it
# is gone. Each shot hits its front face, 18.5 along the 40-long segment.
got=$(sed -n 's/^EE: TestShot \(.* from (0\.0, \)/\1/p' "$log" | sort)
want=$(cat <<'SHOTS'
1.80 from (0.0, 1.5, 0.0): hit at 0.4625
2.00 from (0.0, 0.0, 0.0): hit at 0.4625
2.20 from (0.0, 0.5, 0.0): hit at 0.4625
2.20 from (0.0, 1.5, 0.0): no hit
2.50 from (0.0, 0.0, 0.0): hit at 0.4625
2.70 from (0.0, -0.5, 0.0): hit at 0.4625
2.70 from (0.0, 0.5, 0.0): no hit
3.00 from (0.0, -1.0, 0.0): hit at 0.4625
3.20 from (0.0, -1.0, 0.0): no hit
SHOTS
)
[ "$got" = "$want" ] || fail "the barrel's shots: $(echo "$got" | tr '\n' ';')"
# Its front face at (320, 230) shows the stage each shot leaves (green,
# yellow, red under the level's orange light), and the backdrop after the
# third (the change shows about five frames after the shot's line).
stage_shot() { frame_of_line "$log" "EE: TestShot $1 from (0.0, $2, 0.0): hit at 0.4625"; }
first=$(stage_shot 2.00 0.0)
second=$(stage_shot 2.50 0.0)
last=$(stage_shot 3.00 -1.0)
[ "${first:--1}" -gt 0 ] && [ "${second:--1}" -gt 0 ] && [ "${last:--1}" -gt 0 ] ||
  fail "the barrel's shots have no frames"
for check in "$((first - 2)) 142805 stage 0" "$((first + 8)) 643205 stage 1" "$((second - 2)) 643205 stage 1" \
             "$((second + 8)) 640A05 stage 2" "$((last - 2)) 640A05 stage 2" "$((last + 8)) $backdrop gone"; do
  read -r f want what <<<"$check"
  got=$("$probe" "$(png "$f")" 320 230)
  [ "$got" = "$want" ] || fail "frame $f: the barrel's face is $got, not $want ($what)"
done

# Its end plays the creak (1,000 Hz, 0.3 s) once: none before the third
# shot, the tone within 0.3 s after it, none from 0.45 s after it on.
third=$(frame_of_line "$log" 'EE: TestShot 3.00 from (0.0, -1.0, 0.0): hit at 0.4625')
third=${third:-$((loaded + 186))}
creak() { "$tone_probe" "$tmp/out1/sound.wav" "$(seconds "$third" "$1")" "$(seconds "$third" "$2")" 1000; }
read -r rms share <<<"$("$tone_probe" "$tmp/out1/sound.wav" "$(seconds "$loaded")" "$(seconds "$third")" 1000)"
awk -v r="${rms:-1e9}" -v s="${share:-1}" 'BEGIN { exit !(r < 50 || s < 0.1) }' ||
  fail "1,000 Hz before the barrel's end (level $rms, share $share)"
read -r rms share <<<"$(creak 0.05 0.25)"
awk -v r="${rms:-0}" -v s="${share:-0}" 'BEGIN { exit !(r >= 1000 && s >= 0.5) }' ||
  fail "no creak after the barrel's end (level ${rms:-none}, share ${share:-none})"
read -r rms share <<<"$(creak 0.45 1.0)"
awk -v r="${rms:-1e9}" -v s="${share:-1}" 'BEGIN { exit !(r < 50 || s < 0.1) }' ||
  fail "the creak goes on or plays again (level $rms, share $share)"

# --- The rope hangs straight down from its anchor, drawn as a trail in its
# texture's browns: its column (43) holds it from the anchor's line to its
# end (line 187); 10 columns to either side, and below its end, the
# backdrop.
late=$((loaded + 216))
for y in 5 60 120 185; do
  read -r left on right <<<"$("$probe" "$(png "$late")" 33 "$y" 43 "$y" 53 "$y" | tr '\n' ' ')"
  r=$((16#${on:0:2})) g=$((16#${on:2:2})) b=$((16#${on:4:2}))
  rope=n
  [ "$r" -gt "$g" ] && [ "$g" -gt "$b" ] && [ "$b" -ge 32 ] && [ "$r" -le 150 ] && rope=y
  [ "$rope" = y ] && [ "$left $right" = "$backdrop $backdrop" ] || fail "the rope at line $y: $left $on $right"
done
[ "$("$probe" "$(png "$late")" 43 192)" = "$backdrop" ] || fail "the rope reaches below its length"

# --- The flag: near its free edge (column 250) the cloth hangs lower than
# at rest, its top and bottom lines both at least 15 lines down. Its first
# and last lines in that column above the horizon:
span() {
  local args=()
  for ((y = 0; y < 224; ++y)); do args+=(250 "$y"); done
  "$probe" "$(png "$1")" "${args[@]}" |
    awk -v b=$backdrop '$1 != b { if (first == "") first = NR - 1; last = NR - 1 }
      END { print (first == "" ? "-1 -1" : first " " last) }'
}
read -r rest_top rest_bottom <<<"$(span $((loaded + 6)))"
read -r top bottom <<<"$(span "$late")"
[ "$rest_top" -ge 0 ] && [ $((rest_bottom - rest_top)) -ge 40 ] ||
  fail "the flag at rest: lines $rest_top to $rest_bottom in column 250"
[ "$top" -ge $((rest_top + 15)) ] && [ "$bottom" -ge $((rest_bottom + 15)) ] ||
  fail "the flag's free edge does not sag: lines $rest_top-$rest_bottom at rest, $top-$bottom later"

# --- Two runs draw the same frames and make the same sound.
[ "$(frame_hashes "$tmp/out1/session.log")" = "$(frame_hashes "$tmp/out2/session.log")" ] || fail "two runs differ"
cmp -s "$tmp/out1/sound.wav" "$tmp/out2/sound.wav" || fail "two runs' sound differs"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale glass end to end: all passed (DESERT2 at frame $loaded, the blast at $blast, the barrel's end at" \
  "$third, the flag's edge from lines $rest_top-$rest_bottom to $top-$bottom)"
