#!/usr/bin/env bash
# The level's world end to end, played with ps2run and ironvale_hero_probe:
# a DESERT2 of its own (mklevel) drawn by the level's world behaviour
# ("ObrexWorld") over its level resource: two rooms along x joined by a
# doorway, the hero in room A, a sky dome, a glass pane in front of a wall,
# a lens flare and three visibility boxes: A and B, one a room, without
# neighbours, and the doorway's C with both. A controller script walks the
# hero through C into room B and turns it back toward A.
# usage: ironvale_world_e2e.sh PS2RUN MKDISC MKLEVEL LEVELDIR PIXEL_PROBE
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
levels=$4
probe=$5
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

mkdir -p "$tmp/src" "$tmp/levels" "$tmp/src_open" "$tmp/levels_open"
# The rooms of the visibility tests at five times their size, so that the
# hero (about 11 across) passes the doorway: four sectors cut at x = -2,
# 48 and 98 (S0 to S3), where the floor's cells end and no face crosses. A
# red wall from x = -2 to 2 with a doorway for z in
# [-15, 15]; room A ends in a red wall at x = -100, room B in a blue one at
# x = 150. The level resource holds the rooms as the render world and as
# the collision world, and the pane (10 x 10 in the plane z = 0, x from -5
# to 5, on the floor, pale blue at half alpha).
cat >"$tmp/src/world_level.txt" <<'LEVEL'
world rooms
sectors x -2 48 98
floor -102 -50 148 50 0 5 floor 808080 default_surface
box -2 0 -50 2 50 -15 floor c04040 default_surface
box -2 0 15 2 50 50 floor c04040 default_surface
box -104 0 -50 -100 50 50 floor c04040 default_surface
box 150 0 -50 154 50 50 floor 4040c0 default_surface
end
# The hero's gun: every weapon it holds is this rifle.
clump rifle
  box -0.2 -0.2 -0.5 0.2 0.2 3 box
  frame fire 0 0 3
end
file DESERT2.dat
engine tex DESERT2_TXD vxID_TEXDICTIONARY texdict
engine rifle RIFLE vxID_CLUMP rifle
engine world DESERT2_WORLD vxID_WORLD rooms
engine box DESERT2_BOX vxID_CLUMP box
engine dome DESERT2_DOME vxID_CLUMP skydome
engine visbox DESERT2_VISBOX vxID_CLUMP visbox
engine flares DESERT2_FLARES vxID_TEXDICTIONARY flaretex
engine hero HERO vxID_CLUMP hero
engine heroanim HEROANIM ANIM_CAT heroanim
engine heromsganim HEROMSGANIM TEXT heromsganim
level level DESERT2_LEVEL texdict rooms pane collision:rooms
file DESERT2.0
LEVEL
ironvale_fixture_entities >>"$tmp/src/world_level.txt"
cat >>"$tmp/src/world_level.txt" <<'LEVEL'
# The dome (radius 500, open below) about the origin, drawn right after the
# world with clip distances 1 and 1,000.
entity
  class Skydome
  id 30
  scope CSystemCommands
  cmd 0 str DESERT2_DOME
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 0 0 0 u32 0
  scope Skydome
  cmd 0 u32 0
  cmd 12 real 0.1
  cmd 13 real 100
  cmd 16 u32 0
end
# The sun high ahead and to the left: its disc at the light (axis 1), a
# ring half way out on the other side of the centre (axis -0.5), orange.
entity
  class LensFlare
  id 31
  scope CSystemCommands
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 150 120 450 u32 0
  scope LensFlare
  cmd 0 str flaresun
  cmd 1 real 1
  cmd 2 real 1
  cmd 3 u32 0xFFFFFF
  cmd 4 u32 0
  cmd 5 u32 255
  cmd 6 str flarering
  cmd 7 real -0.5
  cmd 8 real 1
  cmd 9 u32 0xFF8040
  cmd 10 u32 0
  cmd 11 u32 255
end
# Box A holds S0 (x from -95 to -5), C the doorway's S1 (10 to 40), B room
# B's S3 (105 to 145); S2 is in no box. All 50 high and 100 deep.
entity
  class CVisBox
  id 32
  scope CSystemCommands
  cmd 0 str DESERT2_VISBOX
  cmd 1 real 0.9 0 0 u32 3 real 0 0.5 0 u32 0 real 0 0 1 u32 0 real -50 25 0 u32 0
  scope CVisBox
  cmd 0 str A
end
entity
  class CVisBox
  id 33
  scope CSystemCommands
  cmd 0 str DESERT2_VISBOX
  cmd 1 real 0.3 0 0 u32 3 real 0 0.5 0 u32 0 real 0 0 1 u32 0 real 25 25 0 u32 0
  scope CVisBox
  cmd 0 str C
  cmd 1 str A;B
end
entity
  class CVisBox
  id 34
  scope CSystemCommands
  cmd 0 str DESERT2_VISBOX
  cmd 1 real 0.4 0 0 u32 3 real 0 0.5 0 u32 0 real 0 0 1 u32 0 real 125 25 0 u32 0
  scope CVisBox
  cmd 0 str B
end
# The hero in room A facing +z, short of the doorway's side by z.
entity
  class hero
  id 80
  scope CSystemCommands
  cmd 0 str HERO
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real -50 0 -6 u32 0
end
entity
  class startpos
  id 81
  scope CSystemCommands
  cmd 0 str DESERT2_BOX
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real -50 0 -6 u32 0
  cmd 3 u32 0
  cmd 4 u32 1
end
entity
  class EventTester
  id 2
  scope EventTester
  cmd 0 str "Checkpoint0"
end
LEVEL
ironvale_fixture_end >>"$tmp/src/world_level.txt"
"$mklevel" "$tmp/src/world_level.txt" "$tmp/levels" >/dev/null || fail "mklevel"
# The same level without its boxes: every sector in view drawn.
awk '/^entity$/ { held = $0; next } held != "" { if ($0 != "  class CVisBox") print held; skip = ($0 == "  class CVisBox"); held = "" }
  skip { if ($0 == "end") skip = 0; next } { print }' "$tmp/src/world_level.txt" >"$tmp/src_open/world_level.txt"
"$mklevel" "$tmp/src_open/world_level.txt" "$tmp/levels_open" >/dev/null || fail "mklevel, no boxes"
! grep -q 'class CVisBox' "$tmp/src_open/world_level.txt" || fail "the boxes are still in the open level"
ironvale_disc "$tmp/disc" ironvale_hero_probe "$levels" "$tmp/levels"
ironvale_disc "$tmp/disc_open" ironvale_hero_probe "$levels" "$tmp/levels_open"

# DESERT2 is read at frame L (about 120); the script starts at D, the hero
# at rest until then. The left stick left moves it along +x (the picture's
# left) at about 1.1 units a frame:
#   D to D+65       from x = -50 into the doorway (x about 21, box C)
#   D+85 to D+175   on into room B (x about 121, box B)
#   D+195 to D+245  the right stick right: the hero turns back toward A
D=165
door=$((D + 79)) back=$((D + 265))
cat >"$tmp/walk.pad" <<EOF
$D 0 lx=0
$((D + 65)) 0 lx=128
$((D + 85)) 0 lx=0
$((D + 175)) 0 lx=128
$((D + 195)) 0 rx=255
$((D + 245)) 0 rx=128
EOF
frames=$((back + 1))
run() { "$ps2run" --disc "$tmp/$1" --out "$tmp/$2" --frames "$3" --pad "$tmp/walk.pad" "${@:4}" >/dev/null 2>&1 || fail "$2: exit code"; }
run disc out1 $frames --png $((D - 1)),$door,$back &
run disc out2 $frames &
wait
# The open level only as far as the doorway.
run disc_open open $((door + 1))

log="$tmp/out1/session.log"
! grep -q 'FILE: ' "$log" || fail "a fatal error: $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
! grep -q '^EE: .*OBREX_LEVEL' "$log" || fail "the level resource: $(grep '^EE: .*OBREX_LEVEL' "$log")"
loaded=$(frame_of_line "$log" 'EE: done reading DESERT2.0')
if ! [ "${loaded:-0}" -ge 80 ] || ! [ "$loaded" -le $((D - 25)) ]; then
  fail "DESERT2.0 read at frame ${loaded:-never}, not 25 frames or more before the script's start at $D"
  echo "$failures failures"
  exit 1
fi
png() { printf '%s/out1/frame_%06d.png' "$tmp" "$1"; }
clear=004000
# hero_at FRAME: "X Z YAW" of the probe's first hero line at or after
# session frame FRAME.
hero_at() {
  awk -v from="$1" '/^gs: frame /{f=$3; next} /^EE: hero: frame / && f >= from { print $10, $12, $14; exit }' "$log"
}
# The hero where the checks want it: in box C (x from 10 to 40) at the
# doorway's frame; in box B (105 to 145) facing -x (yaw about -pi/2) at the
# last.
read -r x _ _ <<<"$(hero_at $((door - 10)))"
awk -v x="${x:-0}" 'BEGIN { exit !(x > 15 && x < 35) }' || fail "in the doorway: the hero at x ${x:-none}"
read -r x _ yaw <<<"$(hero_at $((back - 10)))"
awk -v x="${x:-0}" -v y="${yaw:-0}" 'BEGIN { exit !(x > 110 && x < 140 && y < -1.3 && y > -2) }' ||
  fail "in room B looking back: the hero at x ${x:-none} yaw ${yaw:-none}"

# hexes: each "RRGGBB" read as "R G B" in decimal.
hexes() {
  awk 'function h(s) { return index("0123456789ABCDEF", substr(s, 1, 1)) * 16 + index("0123456789ABCDEF", substr(s, 2, 1)) - 17 }
    { print h(substr($1, 1, 2)), h(substr($1, 3, 2)), h(substr($1, 5, 2)) }'
}
# grid FRAME TOP BOTTOM LEFT RIGHT: "X Y R G B" for every other pixel.
grid() {
  local args=() at=()
  for ((y = $2; y <= $3; y += 2)); do for ((x = $4; x <= $5; x += 2)); do args+=("$x" "$y") at+=("$x $y"); done; done
  paste -d' ' <(printf '%s\n' "${at[@]}") <("$probe" "$(png "$1")" "${args[@]}" | hexes)
}

# --- At the start, the hero in room A looking along +z: below the horizon
# past the floor's far edge neither world nor dome covers: the clear
# colour. Above the horizon the dome, blue, paler the lower it is.
got=$("$probe" "$(png $((D - 1)))" 320 250 100 250)
[ "$(echo $got)" = "$clear $clear" ] || fail "the clear colour below the horizon: $(echo $got)"
sky=$("$probe" "$(png $((D - 1)))" 320 20 320 70 320 120 320 170 | hexes)
echo "$sky" | awk 'NR > 1 && $1 <= r { bad = 1 } $3 <= $1 || $3 <= $2 { bad = 1 } { r = $1 } END { exit bad || NR != 4 }' ||
  fail "the dome's gradient: $(echo "$sky" | tr '\n' ';')"

# --- In the doorway, still looking along +z: the frame is the one the
# level without boxes draws, both rooms and all.
[ "$(grep "^gs: frame $door " "$log")" = "$(grep "^gs: frame $door " "$tmp/open/session.log")" ] ||
  fail "in the doorway the frame differs from the level without boxes"
[ -n "$(grep "^gs: frame $door " "$log")" ] || fail "no frame $door"

# The pane stands before the side of the red wall at x = 0 (columns 480-585
# from line 295 down). It is drawn with both its faces, each blending at
# half alpha, so it shows as 3/4 of its own colour (150, 200, 255) over 1/4
# of what is behind it: read back, the wall behind is red.
behind=$("$probe" "$(png $door)" 500 330 | hexes | awk '{ print 4 * $1 - 450, 4 * $2 - 600, 4 * $3 - 765 }')
echo "$behind" | awk '{ exit !($1 >= 100 && $1 <= 200 && $2 >= 0 && $2 <= 70 && $3 >= 0 && $3 <= 60) }' ||
  fail "the pane over the wall: the colour behind it reads as $behind"
# Above the pane the wall itself.
"$probe" "$(png $door)" 500 280 | hexes | awk '{ exit !($1 >= 100 && $2 <= 70 && $3 <= 60) }' ||
  fail "no wall above the pane: $("$probe" "$(png $door)" 500 280)"

# The flare: the sun's disc, whiter than any of the dome, in the sky; the
# ring's orange on the floor, centred on the line from the sun through the
# picture's centre (320, 224), half as far out on the other side.
read -r n sx sy <<<"$(grid $door 0 198 0 638 | awk '$3 >= 215 { n++; x += $1; y += $2 } END { print n + 0, x / (n + !n), y / (n + !n) }')"
read -r m rx ry <<<"$(grid $door 200 446 0 638 |
  awk '$3 >= 120 && $4 >= 80 && $5 < $4 && $3 - $5 >= 60 { n++; x += $1; y += $2 } END { print n + 0, x / (n + !n), y / (n + !n) }')"
awk -v n="$n" -v m="$m" -v sx="$sx" -v sy="$sy" -v rx="$rx" -v ry="$ry" 'BEGIN {
  ex = 320 - 0.5 * (sx - 320); ey = 224 - 0.5 * (sy - 224)
  exit !(n >= 20 && m >= 20 && (rx - ex) ^ 2 + (ry - ey) ^ 2 <= 25) }' ||
  fail "the flare: the sun ($n points) about ($sx, $sy), the ring ($m points) about ($rx, $ry)"

# --- In room B looking back toward A: room A's sectors are hidden. Where
# the level without boxes shows its red walls (lines 200-270 of columns
# 0-400) the clear colour shows, and no red anywhere; the floor of S2, in
# no box, stays drawn up to its edge at x = 50.
red=$(grid $back 0 446 0 638 | awk '$3 >= 100 && $3 > 2 * $4 { n++ } END { print n + 0 }')
[ "$red" = 0 ] || fail "in room B looking back: $red points of red wall"
got=$("$probe" "$(png $back)" 30 240 200 240 380 240)
[ "$(echo $got)" = "$clear $clear $clear" ] || fail "in room B looking back, where room A stood: $(echo $got)"
"$probe" "$(png $back)" 320 320 320 360 | hexes | awk '$1 <= $2 || $2 <= $3 || $1 < 60 { bad = 1 } END { exit bad }' ||
  fail "in room B looking back: no floor between the rooms: $("$probe" "$(png $back)" 320 320 320 360 | tr '\n' ' ')"

# --- Two runs draw the same frames.
[ "$(frame_hashes "$log")" = "$(frame_hashes "$tmp/out2/session.log")" ] || fail "two runs draw different frames"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale world end to end: all passed (DESERT2 at frame $loaded, the sun about ($sx, $sy), the ring about ($rx, $ry))"
