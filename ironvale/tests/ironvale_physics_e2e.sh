#!/usr/bin/env bash
# The physics end to end, played with ps2run: a DESERT2 of its own (mklevel)
# in place of the sample disc's, its world a floor and a wall drawn and
# collided with ("collWorld"), the physics manager ("FysxManager") and a
# crate with a rigid body ("SimplexTest") dropped from 20 above the floor
# in front of the wall, seen by the camera the framework places at the
# origin looking along +z. The crate falls, bounces, and from two seconds on
# nothing moves; two runs draw the same frames.
# usage: ironvale_physics_e2e.sh PS2RUN MKDISC MKLEVEL LEVELDIR PIXEL_PROBE
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
levels=$4
probe=$5
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

mkdir -p "$tmp/src" "$tmp/levels"
# The crate: side 2 about its origin, a body of three points on its bottom
# face and one at its centre's height. It starts with its centre at
# (0, 19, 55), its bottom 20 above the floor at y = -2, just in front of the
# wall's near face at z = 60. The physics: gravity 9.8 (98 units/s/s down),
# bodies at rest after 20 steps in which their points moved less than about
# 3.8 units/s (a mean square of 0.004 a step); the floor bounces with 0.9 of
# a point's speed, set for its material (dirt) and for default_surface,
# which the world's triangles read as when "collWorld" names the world
# resource rather than the level's own collision world.
cat >"$tmp/src/physics_level.txt" <<'EOF'
world ground
  floor -150 -150 150 150 -2 10 floor FFFFFF dirt
  box -30 -2 60 30 20 80 box 8C8C8C stone
end
clump crate
  box -1 -1 -1 1 1 1 box
  simplex "0 4 -1 -1 -1 1 -1 -1 0 -1 1 0 1 0"
end
file DESERT2.dat
engine tex DESERT2_TXD vxID_TEXDICTIONARY texdict
engine world DESERT2_WORLD vxID_WORLD ground
engine crate DESERT2_CRATE vxID_CLUMP crate
level level DESERT2_LEVEL texdict collision:ground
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
  cmd 2 real 0.9
  cmd 38 real 0.9
end
entity
  class simplecamera
  id 23
end
entity
  class MGWorld
  id 10
  scope CSystemCommands
  cmd 0 str DESERT2_WORLD
  scope MGWorld
  cmd 0 str iMsgDoRender
  cmd 5 u32 1
  cmd 7 u32 4
  cmd 8 u32 5
  cmd 16 u32 0
  cmd 22 u32 0xFF000080
  cmd 25 real 0.233773
  cmd 26 real 150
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
  class SimplexTest
  id 31
  scope CSystemCommands
  cmd 0 str DESERT2_CRATE
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 0 19 55 u32 0
  scope SimplexTest
  cmd 0 u32 1
end
running
custom StartSystem
EOF
"$mklevel" "$tmp/src/physics_level.txt" "$tmp/levels" || fail "mklevel"

# The sample levels, this one in place of DESERT2.
ironvale_disc "$tmp/disc" ironvale "$levels" "$tmp/levels"

# DESERT2 is read at frame 100 (after the three short attract levels); its
# two seconds of motion and half a second of stillness are over by frame
# 250. Its first 130 frames are kept as pictures in the first run.
frames=250
play_twice "$tmp/disc" $frames 100-230
log="$tmp/out1/session.log"
expect_line "$log" 'EE: done reading DESERT2.0'
! grep -q 'FAILED TO PROCESS COLLISION WORLD' "$log" || fail "the collision world was not processed"
! grep -q '^EE: .*OBREX_LEVEL' "$log" || fail "the level resource: $(grep '^EE: .*OBREX_LEVEL' "$log")"
! grep -q 'FILE: ' "$log" || fail "a fatal error: $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
loaded=$(frame_of_line "$log" 'EE: done reading DESERT2.0')
# The pictures kept and the frames played cover two and a half seconds.
if ! [ "$loaded" -ge 100 ] || ! [ $((loaded + 150)) -le $frames ]; then
  fail "DESERT2.0 read at frame $loaded"
  echo "$failures failures"
  exit 1
fi

# The crate in the picture's middle column: its lit colour (white under the
# ambient light 0xFF804020) from its top row to its bottom row, per frame.
# One unit at z 55 is about 10 lines; the floor there is at line 244.
lit=7F3F1F
column=()
for ((y = 0; y < 448; ++y)); do column+=(320 "$y"); done
rows() {
  "$probe" "$tmp/out1/frame_$(printf %06d "$1").png" "${column[@]}" |
    awk -v lit=$lit '$1 == lit { if (top == "") top = NR - 1; bottom = NR - 1 } END { print (top == "" ? "-" : top " " bottom) }'
}
tops=()
bottoms=()
first=-1
for ((f = loaded; f <= loaded + 130; ++f)); do
  read -r top bottom <<<"$(rows "$f")"
  [ "$top" = - ] && { [ "$first" -lt 0 ] && continue; fail "frame $f: no crate"; break; }
  [ "$first" -lt 0 ] && first=$f
  tops+=("$top")
  bottoms+=("$bottom")
done
n=${#tops[@]}
if [ "$first" -lt 0 ] || [ "$n" -lt 100 ]; then
  fail "the crate is not seen through two seconds of DESERT2 (first seen at $first, $n frames)"
else
  # It shows within a few frames of the level, whole and high up: its top
  # above the wall's top (line 39) and its bottom at least 150 lines above
  # where it lands.
  [ "$first" -le $((loaded + 6)) ] || fail "the crate shows at frame $first, DESERT2 read at $loaded"
  [ "${tops[0]}" -lt 39 ] || fail "the crate starts at line ${tops[0]}, not above the wall"
  # Down over the first frames: no frame higher than the one before (by
  # more than the 2 lines its edge may wander), faster and faster (the
  # second ten frames cover more than the first).
  for ((i = 1; i < 25; ++i)); do
    [ "${tops[i]}" -ge $((tops[i - 1] - 2)) ] || fail "the crate rises at frame $((first + i)) while falling"
  done
  d1=$((tops[10] - tops[0]))
  d2=$((tops[20] - tops[10]))
  [ "$d1" -gt 0 ] && [ "$d2" -gt "$d1" ] || fail "the fall does not speed up: $d1 then $d2 lines"
  # The first landing ends the fall (the first frame after which it rises),
  # then a bounce: up at least a unit (10 lines) within 40 frames and down
  # again by as much.
  land=-1
  for ((i = 20; i + 1 < n; ++i)); do
    if [ "${tops[i + 1]}" -lt $((tops[i] - 2)) ]; then land=$i; break; fi
  done
  if [ "$land" -lt 0 ]; then
    fail "the crate never rises after its fall"
  else
    peak=$land
    for ((i = land; i < n && i < land + 40; ++i)); do [ "${tops[i]}" -lt "${tops[peak]}" ] && peak=$i; done
    [ $((tops[land] - tops[peak])) -ge 10 ] || fail "no bounce after landing at frame $((first + land))"
    back=-1
    for ((i = peak; i < n; ++i)); do
      if [ "${tops[i]}" -ge $((tops[peak] + 10)) ]; then back=$i; break; fi
    done
    [ "$back" -gt "$peak" ] || fail "the crate does not come down from its bounce"
  fi
  # At rest on the floor: its bottom row on the floor's line at z 54-56.
  last=$((n - 1))
  [ "${bottoms[last]}" -ge 240 ] && [ "${bottoms[last]}" -le 248 ] ||
    fail "the crate rests with its bottom at line ${bottoms[last]}, not on the floor (244)"
  [ "${tops[last]}" -ge 218 ] && [ "${tops[last]}" -le 230 ] ||
    fail "the crate rests with its top at line ${tops[last]}, not 2 units up (224)"
fi

# From two seconds after the level on, nothing moves: one picture.
still=$(awk -v from=$((loaded + 120)) '/^gs: frame /{if ($3 >= from) print $5}' "$log" | sort -u)
[ "$(echo "$still" | wc -l)" = 1 ] || fail "DESERT2's frames change after two seconds: $still"
[ "$(awk -v from=$((loaded + 120)) '/^gs: frame /{if ($3 >= from) n++} END {print n + 0}' "$log")" -ge 30 ] ||
  fail "fewer than 30 frames after two seconds"
# But the frames before it differ: the crate moved.
moving=$(awk -v from="$loaded" -v to=$((loaded + 60)) '/^gs: frame /{if ($3 >= from && $3 < to) print $5}' "$log" |
  sort -u | wc -l)
[ "$moving" -ge 30 ] || fail "only $moving different frames in DESERT2's first second"
[ "$(frame_hashes "$tmp/out1/session.log")" = "$(frame_hashes "$tmp/out2/session.log")" ] || fail "two runs differ"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale physics end to end: all passed (DESERT2 at frame $loaded, the crate seen from frame $first," \
  "landing $land frames on at line ${tops[land]}, bouncing up to line ${tops[peak]})"
