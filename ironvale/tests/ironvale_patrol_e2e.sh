#!/usr/bin/env bash
# The patrol and the helicopter end to end, played with ps2run and
# ironvale_hero_probe: a DESERT2 of its own (mklevel) with a floor at y = 0
# and its navigation graph, the soldiers' step sounds as tones, a soldier
# woken as the level starts whose first state is a "path" over the covers
# P1, P2 and P3 with a second's wait at each, the hero at the
# origin inside a "boxTrigger" that sends "Chopper", a helicopter 60 up at
# x = 60, z = 100 waiting for "Chopper", a spline path "p1" from there to
# x = 0, a rope that answers the helicopter's rope query, and a soldier
# that "_rope1" wakes. A wall 30 high west of the hero hides him from the
# patrol; the patrol's strategy answers the hero in sight with "alertidle",
# an empty clip with "engage" (spots 30 from the hero) and the hero lost
# (for half a second) with "tocover", whose group holds one crouch cover
# behind a low wall at (-30, 10). The helicopter's script is
#   GO p1 HOVER 2 ROPELENGTH 3 MSG _rope1 HOVER 5
# - its rotor moves along p1 from x = 60 to x = 0 and stops there;
# - the rope's top hangs under it and, settled, its lower end 30 below;
# - the soldier is drawn only once the helicopter has hovered at the end
#   of the path ("_rope1"), slides down the rope (the rope's AI state is
#   his first), reaches the ground and, in "alertidle", fires at the hero;
# - the patrolling soldier stands at P1, P2, P3 and P1 again in turn,
#   holding P1 and P2 for about a second and P3 (the last point) not at
#   all, and his steps are heard on the run from P1 to P2;
# - the controller script steps the hero out of the wall's shadow: within
#   a second the guard goes from "path" to "alertidle", turns from facing
#   away to face him and fires (his clip loses rounds); his clip emptied,
#   he goes on to "engage";
# - the hero steps back into the shadow: the guard loses him, switches to
#   "tocover", runs there from more than 15 away, holds the cover crouched
#   and, the hero out again, pokes out at him, staying in the state;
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
box -5 0 -8 -4 30 14 box 8C8C8C stone
box -27 0 6 -25 9 14 box 8C8C8C stone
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
  cmd 4 real 0.5
  cmd 3 str P_COVER
  cmd 14 str P_ALERT
  cmd 15 str P_ENGAGE
end
entity
  class alertidle
  id 921
  scope alertidle
  cmd 0 str P_ALERT
end
entity
  class engage
  id 922
  scope engage
  cmd 0 str P_ENGAGE
  cmd 1 real 3
  cmd 4 real 1
end
entity
  class tocover
  id 923
  scope tocover
  cmd 0 str P_COVER
  cmd 2 real 1
end
entity
  class cover
  id 924
  scope CSystemCommands
  cmd 0 str RIFLE
  cmd 1 real 0 0 -1 u32 3 real 0 1 0 u32 0 real 1 0 0 u32 0 real -30 2 10 u32 0
  scope cover
  cmd 0 str HIDE
  cmd 1 u32 0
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
  cmd 2 u32 1
  cmd 4 u32 0
  cmd 5 str S_P
  cmd 6 str patrol
  cmd 8 str HIDE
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
# The controller script (session frames, about 128 after the probe's):
# the hero steps 30 forward into view (455) as the guard leaves P1, back
# behind the wall (645) as the guard, his clip emptied, turns to engage, and
# forward again (775) once the guard holds the cover; the guard pokes out
# at him about 170 frames later.
frames=970
view=455
back=645
again=775
mkdir -p "$tmp/src" "$tmp/levels"
# The soldiers' steps, right and left foot.
"$mkwavedict" "$tmp/src/sounds.dict" --name sounds "Footstep R 1=tone:250:0.15:11025" \
  "Footstep L 1=tone:320:0.15:11025" || fail "mkwavedict"
level >"$tmp/src/level.txt"
"$mklevel" "$tmp/src/level.txt" "$tmp/levels" >/dev/null || fail "mklevel"
ironvale_disc "$tmp/disc" ironvale_hero_probe "$levels" "$tmp/levels"
{
  echo "$view 0 ly=0"
  echo "$((view + 25)) 0 ly=128"
  echo "$back 0 ly=255"
  echo "$((back + 30)) 0 ly=128"
  echo "$again 0 ly=0"
  echo "$((again + 25)) 0 ly=128"
} >"$tmp/patrol.pad"
"$ps2run" --disc "$tmp/disc" --out "$tmp/out" --frames "$frames" --pad "$tmp/patrol.pad" >/dev/null 2>&1 &
"$ps2run" --disc "$tmp/disc" --out "$tmp/out_again" --frames "$frames" --pad "$tmp/patrol.pad" >/dev/null 2>&1 &
wait
for run in out out_again; do
  log="$tmp/$run/session.log"
  [ -f "$log" ] || fail "no session log ($run)"
  ! grep -q 'FILE: ' "$log" || fail "a fatal error ($run): $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
done
log="$tmp/out/session.log"

# The rotor's lines over the script's first pass: frame, x, y, z, rope top
# x, y, z. The script takes about 480 frames from the wake (the flight and
# seven seconds of hover) and then starts again from the path's start.
heli=$(awk '/^EE: helicopter: /{ if (!n++) f0 = $4; if ($4 <= f0 + 440) print $4, $6, $7, $8, $11, $12, $13 }' "$log")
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
last_rope=$(awk -v f="$(echo "$last_heli" | awk '{ print $1 }')" '/^EE: rope: / && $4 <= f { r = $6 " " $7 " " $8 } END { print r }' "$log")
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
# A step is a 0.2 s window, every 4th frame, where a foot's tone is 0.3 or
# more of the sound.
steps=0
if [ "$left" != - ] && [ "$came" != - ]; then
  steps=$(for hz in 250 320; do tone_windows "$tone_probe" "$tmp/out/sound.wav" "$hz" "$left" "$came" 4 12; done |
    awk '$3 + 0 >= 0.3 { n++ } END { print n + 0 }')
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

# The guard sees the hero, turns and fires, engages, loses him and runs to
# a cover. His lines (feet at x < -20): probe frame, animation, feet x and
# z, head height, whether he holds a cover, rounds in the clip; his heading
# and state on the mind lines; his changes of state; the hero's lines:
# frame, x, z.
guard=$(awk '/^EE: soldier: / && $10 < -20 { print $4, $8, $10, $12, $14, $20, $24 }' "$log")
mind=$(awk '/^EE: soldier mind: / && $7 < -20 { print $5, $7, $8, $10, $12 }' "$log")
changes=$(awk '/^EE: soldier state: / && $7 < -20 { print $5, $7, $8, $9, $11 }' "$log")
hero=$(awk '/^EE: hero: /{ print $4, $10, $12 }' "$log")
# Out of the wall's shadow from z = 14 (the guard's lines pass its end).
seen_at=$(echo "$hero" | awk '$3 > 14 { print $1; exit }')
alert=$(echo "$changes" | awk '$4 == "path" && $5 == "alertidle" { print $1; exit }')
[ -n "$seen_at" ] || fail "the hero never steps into view"
[ -n "$alert" ] || fail "the guard never turns alert: $(echo "$changes" | tr '\n' ' ')"
if [ -n "$seen_at" ] && [ -n "$alert" ]; then
  [ "$alert" -gt "$seen_at" ] && [ "$alert" -le $((seen_at + 60)) ] ||
    fail "the guard turned alert at $alert, the hero in view from $seen_at"
  # Facing away (more than 0.5 from the hero's bearing) before, facing him
  # (within 0.2) 30 frames after.
  bearing() { echo "$hero" | awk -v f="$1" -v x="$2" -v z="$3" -v h="$4" '$1 >= f - 9 {
    d = atan2($2 - x, $3 - z) - h; while (d > 3.14159) d -= 6.28318; while (d < -3.14159) d += 6.28318
    print (d < 0 ? -d : d); exit }'; }
  read -r f x z h _ <<<"$(echo "$mind" | awk -v a="$alert" '$1 < a { l = $0 } END { print l }')"
  off_before=$(bearing "$f" "$x" "$z" "$h")
  read -r f x z h _ <<<"$(echo "$mind" | awk -v a="$alert" '$1 >= a + 30 { print; exit }')"
  off_after=$(bearing "$f" "$x" "$z" "$h")
  awk -v b="${off_before:-0}" -v a="${off_after:-9}" 'BEGIN { exit !(b > 0.5 && a < 0.2) }' ||
    fail "the guard does not turn to the hero: off by $off_before before, $off_after after"
  # He fires: his clip loses a round within a second of the hero's step.
  fired=$(echo "$guard" | awk -v s="$seen_at" '$1 < s { r = $7 } $1 >= s && $7 < r { print $1; exit }')
  [ -n "$fired" ] && [ "$fired" -le $((seen_at + 60)) ] || fail "the guard does not fire within a second (${fired:-never})"
fi
engaged=$(echo "$changes" | awk -v a="${alert:-0}" '$1 >= a && $4 == "alertidle" && $5 == "engage" { print $1; exit }')
[ -n "$engaged" ] || fail "the guard never goes from alertidle to engage: $(echo "$changes" | tr '\n' ' ')"
# The hero back in the wall's shadow; the guard loses him and runs to the
# cover HIDE (its base 3 behind (-30, 10), at (-33, 10)), where he holds it
# crouched (head below 13.5 from 16.2) and, the hero out again, pokes out
# at him (the crouch cover's poke animations).
hid_at=$(echo "$hero" | awk -v e="${engaged:-0}" '$1 >= e && $3 < 12 { print $1; exit }')
[ -n "$hid_at" ] || fail "the hero does not step back into the wall's shadow"
to_cover=$(echo "$changes" | awk -v e="${engaged:-0}" '$1 >= e && $4 == "engage" && $5 == "tocover" { print $1, $2, $3; exit }')
read -r covered cx cz <<<"$to_cover"
[ -n "$covered" ] || fail "the guard never runs for cover: $(echo "$changes" | tr '\n' ' ')"
if [ -n "$covered" ] && [ -n "$hid_at" ]; then
  [ "$covered" -gt "$hid_at" ] && [ "$covered" -le $((hid_at + 90)) ] ||
    fail "the guard ran for cover at $covered, the hero hidden from $hid_at"
  awk -v x="$cx" -v z="$cz" 'BEGIN { exit !((x + 33) ^ 2 + (z - 10) ^ 2 > 225) }' ||
    fail "the guard was already at the cover ($cx $cz)"
  held=$(echo "$guard" | awk -v c="$covered" '$1 >= c && $6 == 1 && ($3 + 33) ^ 2 + ($4 - 10) ^ 2 < 16 { print $1; exit }')
  [ -n "$held" ] || fail "the guard never holds the cover at (-33, 10)"
  crouched=$(echo "$guard" | awk -v c="${held:-1000000}" '$1 >= c && $6 == 1 && $5 < 13.5 { print $1; exit }')
  [ -n "$crouched" ] || fail "the guard does not crouch at the cover"
  poked=$(echo "$guard" | awk -v c="${held:-1000000}" '$1 >= c && $6 == 1 && $2 >= 30 && $2 <= 41 { print $1; exit }')
  [ -n "$poked" ] || fail "the guard never pokes out of the cover"
  left=$(echo "$changes" | awk -v c="$covered" '$1 > c { print $1, $5; exit }')
  [ -z "$left" ] || fail "the guard left the cover's state: $left"
fi

# A second play of the same disc draws the same frames.
a=$(frame_hashes "$log")
b=$(frame_hashes "$tmp/out_again/session.log")
[ -n "$a" ] || fail "no frames"
[ "$a" = "$b" ] || fail "two plays of one disc draw different frames: $(diff <(echo "$a") <(echo "$b") | head -2 | tr '\n' ' ')"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale patrol end to end: all passed ($count helicopter lines, stopped at frame $stop, soldier woken at $woke, down at $landed, fired at $shot; patrol $visits; the guard alert at $alert (hero in view at $seen_at) and firing at $fired, engaging at $engaged, for cover at $covered (hero hidden at $hid_at), holding it at $held, poking out at $poked)"
