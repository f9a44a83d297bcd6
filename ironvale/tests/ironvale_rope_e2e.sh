#!/usr/bin/env bash
# The hero on DESERT2's rope end to end, played with ps2run and
# ironvale_hero_probe on the sample disc: a controller script from DESERT2's
# load walks the hero to the rope and grabs it with triangle, climbs up and
# down, slides, turns, fires and lets go over the floor. The probe prints
# the hero every 10th tick ("hero: frame ..."), the rope's lower end
# ("rope: frame ...") and each change of the hero's state with the grip
# ("hero state: frame ...").
# usage: ironvale_rope_e2e.sh PS2RUN MKDISC LEVELDIR
set -u
ps2run=$1
mkdisc=$2
levels=$3
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

ironvale_disc "$tmp/disc" ironvale_hero_probe "$levels" ""

# The script counts from D, the hero at rest by then (checked below).
# The rope hangs from (30, 58, 20); the hero starts at (0, -2, -2) facing
# +z. Its steps, in frames from D:
#   0-24      the left stick left: the hero runs to x 26.6
#   60-72     forward: on to z 13, 6.7 from the rope, facing it
#   100       triangle: the grab
#   140       triangle again, hanging 15 or more above the floor: no let-go
#   160-460   the left stick up (5 s): climbing
#   490-580   down (1.5 s): climbing down
#   610-670   down with L1 held (the crouch control): the slide, to the
#             rope's lower end
#   700-730   the right stick left: the aim turns
#   760-820   R1 held: firing from the rope
#   850       triangle: the let-go, over the floor 4 below
D=$ironvale_pad_start
grab=$((D + 100)) high=$((D + 140)) up=$((D + 160)) down=$((D + 490)) slide=$((D + 610))
turn=$((D + 700)) fire=$((D + 760)) letgo=$((D + 850))
cat >"$tmp/rope.pad" <<PAD
$D 0 lx=0
$((D + 24)) 0 lx=128
$((D + 60)) 0 ly=0
$((D + 72)) 0 ly=128
$grab 0 +triangle
$((grab + 4)) 0 -triangle
$high 0 +triangle
$((high + 4)) 0 -triangle
$up 0 ly=0
$((up + 300)) 0 ly=128
$down 0 ly=255
$((down + 90)) 0 ly=128
$slide 0 +l1
$slide 0 ly=255
$((slide + 60)) 0 ly=128
$((slide + 60)) 0 -l1
$turn 0 rx=0
$((turn + 30)) 0 rx=128
$fire 0 +r1
$((fire + 60)) 0 -r1
$letgo 0 +triangle
$((letgo + 4)) 0 -triangle
PAD
frames=$((letgo + 90))
run() { "$ps2run" --disc "$tmp/disc" --out "$tmp/$1" --frames "$frames" --pad "$tmp/rope.pad" >/dev/null 2>&1 || fail "$1: exit code"; }
run rope1 &
run rope2 &
wait

log="$tmp/rope1/session.log"
! grep -q 'FILE: ' "$log" || fail "a fatal error: $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
loaded=$(ironvale_read "$log")
if ! ironvale_settled "$log" "$D"; then
  echo "$failures failures"
  exit 1
fi

# hero_lines FROM TO: the hero lines of session frames FROM to TO, each as
# "FRAME STATE ANIM X Y Z YAW".
hero_lines() {
  awk -v from="$1" -v to="$2" '/^gs: frame /{f=$3; next}
    /^EE: hero: frame / && f >= from && f <= to { print f, $6, $8, $10, $11, $12, $14 }' "$log"
}
# rope_lines FROM TO: "FRAME X Y Z ATTACHED" of the rope's lower end.
rope_lines() {
  awk -v from="$1" -v to="$2" '/^gs: frame /{f=$3; next}
    /^EE: rope: frame / && f >= from && f <= to { print f, $6, $7, $8, $10 }' "$log"
}
# anims FROM TO: the animations of the hero lines, repeats merged.
anims() { hero_lines "$1" "$2" | awk '{ print $3 }' | uniq | tr '\n' ' '; }
# y_at FRAME: the hero's height on the first hero line at or after FRAME.
y_at() { hero_lines "$1" 1000000 | awk 'NR == 1 { print $5 }'; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# --- The grab: state 11, anim 226 then 227, the feet off the floor (y = -2)
# and the weight on the rope.
grabbed=$(awk '/^gs: frame /{f=$3} /^EE: hero state: frame .* -> 11 /{ print f; exit }' "$log")
[ -n "$grabbed" ] && [ "$grabbed" -ge "$grab" ] && [ "$grabbed" -le $((grab + 2)) ] ||
  fail "triangle facing the rope: state 11 at frame ${grabbed:-never}, pressed at $grab"
hang=$(anims "$grab" $((grab + 60)))
echo "$hang" | grep -qE '(^| )226 (.* )?227 ' || fail "the grab: anims $hang, not 226 then 227"
low=$(hero_lines $((grab + 5)) $((up - 1)) | awk 'BEGIN { m = 1e9 } $5 < m { m = $5 } END { print m }')
above "$low" 5 || fail "hanging: the feet down to $low, not off the floor"
rope_lines $((grab + 5)) "$letgo" | awk '$5 != 1 { bad = 1 } END { exit bad }' || fail "hanging: no weight on the rope"
# The rope's lower end moves as the hero's weight swings it.
swing=$(rope_lines "$grab" "$up" | awk 'NR == 1 { x0 = $2; z0 = $4 }
  { d = ($2 - x0) * ($2 - x0) + ($4 - z0) * ($4 - z0); if (d > m) m = d } END { print sqrt(m) }')
above "$swing" 1 || fail "the rope's end swings $swing"

# --- Triangle 15 or more above the floor: the hero stays on.
hero_lines "$high" $((up - 1)) | awk '$2 != 11 { bad = 1 } END { exit bad }' ||
  fail "triangle high above the floor lets go: $(hero_lines "$high" "$up" | tr '\n' ';')"

# --- Climbing: 230 and 229 in turn, and up.
climb=$(anims "$up" $((up + 300)))
echo "$climb" | grep -qE '230 229 230 229' || fail "climbing: anims $climb"
y1=$(y_at "$up") y2=$(y_at $((up + 300)))
above "$y2" "$(awk -v y="$y1" 'BEGIN { print y + 4 }')" || fail "climbing: y from $y1 to $y2"
# --- Climbing down: 232 and 233, and down.
climb=$(anims "$down" $((down + 90)))
echo "$climb" | grep -qE '232 233' || fail "climbing down: anims $climb"
y3=$(y_at "$down") y4=$(y_at $((down + 90)))
above "$y3" "$(awk -v y="$y4" 'BEGIN { print y + 1 }')" || fail "climbing down: y from $y3 to $y4"

# --- The slide: 231, about 20 a second down (3.3 in 10 frames) until the
# rope's end.
rates=$(hero_lines $((slide + 5)) $((slide + 60)) | awk '
  $3 == 231 && prev == 231 && py - $5 > 0.5 { print (py - $5) / ($1 - pf) * 60 }
  { prev = $3; py = $5; pf = $1 }')
[ "$(echo "$rates" | grep -c .)" -ge 3 ] || fail "the slide: anims $(anims "$slide" $((slide + 60))), falls $rates"
echo "$rates" | awk '$1 < 17 || $1 > 23 { bad = 1 } END { exit bad }' || fail "the slide: $(echo $rates) a second"

# --- Firing while hanging: anim 228 and large-motor PAD lines.
shoot=$(anims "$fire" $((fire + 70)))
echo "$shoot" | grep -qw 228 || fail "firing on the rope: anims $shoot"
felt=$(awk -v from="$fire" -v to=$((fire + 70)) '/^gs: frame /{f=$3}
  f >= from && f <= to && / port 0 slot 0 motors 0 [1-9][0-9]*$/' "$log" | wc -l)
[ "$felt" -ge 2 ] || fail "firing on the rope: $felt large-motor PAD lines"

# --- The let-go over the floor: state 2 with anim 234; the hero stands on
# the floor 10 back from the grip against the aim, and the rope hangs free.
read -r gx gz <<<"$(awk '/^gs: frame /{f=$3}
  /^EE: hero state: frame .* 11 -> 2 anim 234 / { print $12, $14; exit }' "$log")"
went=$(awk '/^gs: frame /{f=$3} /^EE: hero state: frame .* 11 -> 2 anim 234 /{ print f; exit }' "$log")
[ -n "$went" ] && [ "$went" -ge "$letgo" ] && [ "$went" -le $((letgo + 2)) ] ||
  fail "triangle at the rope's end: no state 2 with anim 234 (at ${went:-never}, pressed at $letgo)"
read -r _ s _ x y z yaw <<<"$(hero_lines $((letgo + 60)) $frames | tail -1)"
[ "${y:-}" = -2.00 ] || fail "after the let-go: the hero at height ${y:-none}, not on the floor"
back=$(awk -v x="${x:-0}" -v z="${z:-0}" -v gx="${gx:-0}" -v gz="${gz:-0}" -v a="${yaw:-0}" \
  'BEGIN { print (gx - x) * sin(a) + (gz - z) * cos(a), (gx - x) * cos(a) - (gz - z) * sin(a) }')
awk -v b="$back" 'BEGIN { split(b, v, " "); exit !(v[1] > 9.9 && v[1] < 10.1 && v[2] > -0.1 && v[2] < 0.1) }' ||
  fail "after the let-go: the hero at ($x, $z), the grip at ($gx, $gz), yaw $yaw: back and aside $back"
rope_lines $((letgo + 2)) "$frames" | awk '$5 != 0 { bad = 1 } END { exit bad || NR == 0 }' ||
  fail "after the let-go: the rope still carries a weight"

# --- Two runs: the same frames and hero lines.
[ "$(frame_hashes "$log")" = "$(frame_hashes "$tmp/rope2/session.log")" ] || fail "two runs draw different frames"
[ "$(grep '^EE: hero' "$log")" = "$(grep '^EE: hero' "$tmp/rope2/session.log")" ] || fail "two runs' hero lines differ"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale rope end to end: all passed (DESERT2 at frame $loaded, the grab at $grabbed, climbed $y1 to $y2," \
  "the let-go at $went)"
