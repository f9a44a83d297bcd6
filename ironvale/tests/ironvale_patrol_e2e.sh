#!/usr/bin/env bash
# The patrol and the helicopter end to end, played with ps2run and
# ironvale_hero_probe: a DESERT2 of its own (mklevel) with a floor at y = 0
# and its navigation graph, the soldiers' step sounds as tones, a soldier
# woken as the level starts whose first state is a "path" over the covers
# P1, P2 and P3 with a second's wait at each, the hero at the
# origin inside a "boxTrigger" that sends "Chopper", a helicopter 60 up at
# x = 60, z = 100 waiting for "Chopper", a spline path "p1" from there to
# x = 0, a rope that answers the helicopter's rope query, and a soldier
# that "_rope1" wakes. The helicopter's script is
#   GO p1 HOVER 2 ROPELENGTH 3 MSG _rope1 HOVER 5
# - its rotor moves along p1 from x = 60 to x = 0 and stops there;
# - the rope's top hangs under it and, settled, its lower end 30 below;
# - the soldier is drawn only once the helicopter has hovered at the end
#   of the path ("_rope1"), slides down the rope (the rope's AI state is
#   his first), reaches the ground and, in "alertidle", fires at the hero;
# - the patrolling soldier stands at P1, P2, P3 and P1 again in turn,
#   holding P1 and P2 for about a second and P3 (the last point) not at
#   all, and his steps are heard on the run from P1 to P2;
# - a second play of the same disc gives the same frames, and nothing is
#   fatal.
# usage: ironvale_patrol_e2e.sh PS2RUN MKDISC MKLEVEL LEVELDIR MKWAVEDICT TONE_PROBE
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
levels=$4
mkwavedict=$5
tone_probe=$6
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

level() {
  cat <<'LEVEL'
world floor
floor -150 -50 150 200 0 10 floor 808080 default_surface
end
astar nav floor 10
  area side -140 -40 -20 190
  area main -20 -40 140 190
  link side main
    point -20 0 100 -10 0 100
  link main side
    point -20 0 110 -30 0 110
end
LEVEL
  ironvale_fixture_resources floor soldier
  cat <<'LEVEL'
engine chopper CHOPPER vxID_CLUMP helicopter
engine chopper1_anm CHOPPER1_ANM vxID_HANIMANIMATION chopperanim
level level DESERT2_LEVEL texdict floor collision:floor nav
embed sounds SOUNDS vxaID_WAVEDICT sounds.dict
file DESERT2.0
LEVEL
  # The physics with the sample's rope settings (damping, rest after 30
  # quiet steps), which the shared fixture leaves out.
  ironvale_fixture_entities | sed '/^  scope FysxManager$/,/^end$/ s/^  cmd 0 real 9.8$/&\n  cmd 8 real 0.05\n  cmd 10 u32 30/'
  cat <<'LEVEL'
entity
  class hero
  id 80
  scope CSystemCommands
  cmd 0 str HERO
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 0 0 0 u32 0
end
# A box of side 10 about the hero: "Chopper" as soon as it tests.
entity
  class boxTrigger
  id 900
  scope CSystemCommands
  cmd 1 real 0.1 0 0 u32 3 real 0 0.1 0 u32 0 real 0 0 0.1 u32 0 real 0 0 0 u32 0
  scope boxTrigger
  cmd 0 str Chopper
  cmd 2 u32 1
end
entity
  class FysxRope
  id 901
  scope CSystemCommands
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 60 56 100 u32 0
  scope FysxRope
  cmd 1 u32 0
  cmd 2 u32 8
  cmd 3 real 0.1
  cmd 5 real 1
  cmd 8 str chopper_rope
  cmd 9 str rope_fight
end
LEVEL
  local i x
  i=0
  for x in 60 30 0; do
    cat <<KNOT
entity
  class SplinePathKnot
  id $((902 + i))
  scope CSystemCommands
  cmd 0 str RIFLE
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real $x 60 100 u32 0
  scope SplinePathKnot
  cmd 2 real 20
  cmd 0 str p1
end
KNOT
    i=$((i + 1))
  done
  # The patrol: a soldier woken as the level starts, whose first state is a
  # "path" over the covers P1, P2 and P3 with a second's wait at each.
  cat <<'LEVEL'
entity
  class strategy
  id 912
  scope strategy
  cmd 0 str S_P
end
entity
  class path
  id 913
  scope path
  cmd 0 str patrol
  cmd 1 str P1
  cmd 2 real 1
  cmd 3 u32 0
  cmd 4 str P2
  cmd 5 real 1
  cmd 6 u32 0
  cmd 7 str P3
  cmd 8 real 1
  cmd 9 u32 0
  cmd 19 u32 0
  cmd 23 u32 0
end
LEVEL
  local name pos
  i=0
  for pos in "-60 2 20" "-60 2 50" "-30 2 50"; do
    name=P$((i + 1))
    cat <<COVER
entity
  class cover
  id $((914 + i))
  scope CSystemCommands
  cmd 0 str RIFLE
  cmd 1 real -1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 -1 u32 0 real $pos u32 0
  scope cover
  cmd 0 str $name
  cmd 1 u32 0
end
COVER
    i=$((i + 1))
  done
  cat <<'LEVEL'
entity
  class Cenemy1
  id 917
  scope CSystemCommands
  cmd 0 str V001_RUN
  cmd 1 real -1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 -1 u32 0 real -50 0 10 u32 0
  cmd 4 u32 1
  scope Cenemy1
  cmd 0 str _patrol
  cmd 2 u32 0
  cmd 4 u32 0
  cmd 5 str S_P
  cmd 6 str patrol
  cmd 9 u32 1
end
entity
  class EventTester
  id 918
  scope EventTester
  cmd 0 str _patrol
  cmd 1 u32 1
end
LEVEL
  cat <<'LEVEL'
entity
  class helicopter
  id 910
  scope CSystemCommands
  cmd 0 str CHOPPER
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 60 60 100 u32 0
  scope helicopter
  cmd 0 str Chopper
  cmd 1 str "GO p1 HOVER 2 ROPELENGTH 3 MSG _rope1 HOVER 5"
  cmd 3 str chopper_rope
end
entity
  class Cenemy1
  id 911
  scope CSystemCommands
  cmd 0 str V001_RUN
  cmd 1 real -1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 -1 u32 0 real 10 0 100 u32 0
  cmd 4 u32 1
  scope Cenemy1
  cmd 0 str _rope1
  cmd 2 u32 1
  cmd 4 u32 0
  cmd 5 str S_R
  cmd 6 str chopper_rope
  cmd 9 u32 1
end
entity
  class strategy
  id 919
  scope strategy
  cmd 0 str S_R
end
entity
  class alertidle
  id 920
  scope alertidle
  cmd 0 str rope_fight
end
LEVEL
  ironvale_fixture_end
}

# DESERT2 is read at about frame 120; the flight takes about 55 frames, the
# hover 120, the rope about 55 to settle; the patrol is back at P1 about
# 280 frames after the load, the rope soldier down and firing about 300.
frames=450
mkdir -p "$tmp/src" "$tmp/levels"
# The soldiers' steps, right and left foot.
"$mkwavedict" "$tmp/src/sounds.dict" --name sounds "Footstep R 1=tone:250:0.15:11025" \
  "Footstep L 1=tone:320:0.15:11025" || fail "mkwavedict"
level >"$tmp/src/level.txt"
"$mklevel" "$tmp/src/level.txt" "$tmp/levels" >/dev/null || fail "mklevel"
ironvale_disc "$tmp/disc" ironvale_hero_probe "$levels" "$tmp/levels"
"$ps2run" --disc "$tmp/disc" --out "$tmp/out" --frames "$frames" >/dev/null 2>&1 &
"$ps2run" --disc "$tmp/disc" --out "$tmp/out_again" --frames "$frames" >/dev/null 2>&1 &
wait
for run in out out_again; do
  log="$tmp/$run/session.log"
  [ -f "$log" ] || fail "no session log ($run)"
  ! grep -q 'FILE: ' "$log" || fail "a fatal error ($run): $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
done
log="$tmp/out/session.log"

# The rotor's lines: frame, x, y, z, rope top x, y, z.
heli=$(awk '/^EE: helicopter: /{ print $4, $6, $7, $8, $11, $12, $13 }' "$log")
count=$(echo "$heli" | grep -c .)
[ "$count" -ge 20 ] || fail "too few helicopter lines: $count"
first=$(echo "$heli" | head -1)
# It starts at the path's start (the bob moves it by up to 2).
echo "$first" | awk '{ exit !($2 > 55 && $2 < 63 && $3 > 62 && $3 < 70) }' ||
  fail "the helicopter does not start at x = 60, 66 up: $first"
# It flies toward x = 0 and stops there: once within 3 of 0 it stays.
stop=$(echo "$heli" | awk '$2 < 3 && $2 > -3 { print $1; exit }')
[ -n "$stop" ] || fail "the helicopter never reached the path's end"
back=$(echo "$heli" | awk -v s="${stop:-0}" '$1 > s && ($2 > 3 || $2 < -3) { print $1, $2 }' | head -1)
[ -z "$back" ] || fail "the helicopter moved off the path's end: $back"
# Along the way x only falls (by more than the bob's reach between lines
# well apart).
rise=$(echo "$heli" | awk -v s="${stop:-0}" '$1 <= s { if (n && $2 > last + 1) print $1, last, $2; last = $2; n++ }' | head -1)
[ -z "$rise" ] || fail "the helicopter flew back along the path: $rise"
# The rope's top hangs under the rotor (the rope node is 10 below it) once
# the rope is let down (before, it is put away and not reported).
top=$(echo "$heli" | awk '$5 != 0 || $6 != 0 || $7 != 0 { d = $3 - $6; if (d < 6 || d > 14) print $1, d }' | head -1)
[ -z "$top" ] || fail "the rope's top is not under the helicopter: $top"

# Settled, the rope's lower end hangs 30 below its top.
last_heli=$(echo "$heli" | tail -1)
last_rope=$(awk '/^EE: rope: /{ r = $6 " " $7 " " $8 } END { print r }' "$log")
echo "$last_heli $last_rope" | awk '{ d = $6 - $9; exit !(d > 26 && d < 32) }' ||
  fail "the rope does not hang 30 below its top: helicopter $last_heli, rope end $last_rope"

# The soldier: not drawn until the helicopter has hovered at the path's end.
woke=$(awk '/^EE: soldier: / && $10 > -20 { print $4; exit }' "$log")
[ -n "$woke" ] || fail "the soldier woken by _rope1 is never drawn"
if [ -n "$woke" ] && [ -n "$stop" ]; then
  [ "$woke" -ge $((stop + 100)) ] || fail "the soldier woke at frame $woke, before the hover at the end (from $stop)"
fi

# The patrolling soldier's lines (his feet at x < -20): session frame,
# probe frame, feet x and z, whether he holds a cover.
patrol=$(awk '/^gs: frame /{ f = $3 } /^EE: soldier: / && $10 < -20 { print f, $4, $10, $12, $20 }' "$log")
[ -n "$patrol" ] || fail "no lines of the patrolling soldier"
# at X Z: his lines within 8 of the point.
at() { echo "$patrol" | awk -v x="$1" -v z="$2" '($3 - x) ^ 2 + ($4 - z) ^ 2 < 64'; }
# The covers he stands at in turn: P1 (-60, 20), P2 (-60, 50), P3 (-30, 50).
visits=$(echo "$patrol" | awk '{
  at = ""
  if (($3 + 60) ^ 2 + ($4 - 20) ^ 2 < 64) at = "P1"
  else if (($3 + 60) ^ 2 + ($4 - 50) ^ 2 < 64) at = "P2"
  else if (($3 + 30) ^ 2 + ($4 - 50) ^ 2 < 64) at = "P3"
  if (at != "" && at != last) { printf "%s%s", (n++ ? " " : ""), at; last = at }
}')
case "$visits" in "P1 P2 P3 P1"*) ;; *) fail "the patrol's covers in turn: ${visits:-none}" ;; esac
# The first stay holding the cover at X Z: first and last session frame,
# then first and last probe frame ("-" when none).
hold() {
  echo "$patrol" | awk -v x="$1" -v z="$2" '
    ($3 - x) ^ 2 + ($4 - z) ^ 2 < 64 && $5 == 1 { if (a == "") { a = $1; p = $2 } b = $1; q = $2; next }
    a != "" { exit }
    END { if (a == "") print "- - - -"; else print a, b, p, q }'
}
# A second's wait holding P1 and P2 (the probe reports every 10th frame);
# none at P3, the circuit's last point.
for point in "P1 -60 20" "P2 -60 50"; do
  read -r name x z <<<"$point"
  read -r _ _ p q <<<"$(hold "$x" "$z")"
  h=$([ "$p" = - ] && echo -1 || echo $((q - p)))
  [ "$h" -ge 40 ] && [ "$h" -le 70 ] || fail "the wait at $name: $h frames"
done
[ "$(hold -30 50)" = "- - - -" ] || fail "a wait at P3, the last point"
# His steps, right and left foot, on the run from P1 to P2.
read -r _ left _ _ <<<"$(hold -60 20)"
read -r came _ _ _ <<<"$(hold -60 50)"
steps=0
if [ "$left" != - ] && [ "$came" != - ]; then
  for ((f = left; f + 12 <= came; f += 4)); do
    for hz in 250 320; do
      read -r _ share <<<"$("$tone_probe" "$tmp/out/sound.wav" "$(seconds "$f")" "$(seconds $((f + 12)))" "$hz")"
      awk -v s="${share:-0}" 'BEGIN { exit !(s >= 0.3) }' && steps=$((steps + 1))
    done
  done
fi
[ "$steps" -gt 0 ] || fail "no steps heard on the run from P1 ($left) to P2 ($came)"

# The rope soldier (his feet at x > -20): probe frame, animation, feet y,
# rounds in the clip. First drawn high on the rope, he slides down it
# (animations 145 and 149), reaches the ground and fires at the hero from
# there (his clip loses rounds).
roper=$(awk '/^EE: soldier: / && $10 > -20 { print $4, $8, $11, $24 }' "$log")
[ -n "$roper" ] || fail "no lines of the rope soldier"
echo "$roper" | head -1 | awk '{ exit !($3 > 30) }' || fail "the rope soldier starts low: $(echo "$roper" | head -1)"
# On the rope (it still swings as it eases out) he comes down by more
# than 10 while sliding.
slid=$(echo "$roper" | awk '$2 == 145 || $2 == 149 { if (n++ == 0) top = $3; low = $3 } END { print n + 0, top - low }')
echo "$slid" | awk '{ exit !($1 >= 2 && $2 > 10) }' || fail "the rope soldier does not slide down the rope: $slid"
landed=$(echo "$roper" | awk '$3 < 1 { print $1; exit }')
[ -n "$landed" ] || fail "the rope soldier never reaches the ground: $(echo "$roper" | tail -1)"
r0=$(echo "$roper" | head -1 | awk '{ print $4 }')
shot=$(echo "$roper" | awk -v l="${landed:-1000000}" -v r="${r0:-0}" '$1 >= l && $4 < r { print $1; exit }')
[ -n "$shot" ] || fail "the rope soldier does not fire once down (rounds $r0 -> $(echo "$roper" | tail -1 | awk '{ print $4 }'))"

# A second play of the same disc draws the same frames.
a=$(frame_hashes "$log")
b=$(frame_hashes "$tmp/out_again/session.log")
[ -n "$a" ] || fail "no frames"
[ "$a" = "$b" ] || fail "two plays of one disc draw different frames: $(diff <(echo "$a") <(echo "$b") | head -2 | tr '\n' ' ')"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale patrol end to end: all passed ($count helicopter lines, stopped at frame $stop, soldier woken at $woke, down at $landed, fired at $shot; patrol $visits)"
