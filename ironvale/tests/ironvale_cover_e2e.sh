#!/usr/bin/env bash
# The hero in cover end to end, played with ps2run and ironvale_hero_probe
# on the sample disc: controller scripts from DESERT2's load take cover at
# the wall (walk along it, poke out, fire, turn its left corner), at the low
# wall (crouch cover, the pop-up over it) and at the round pillar (standing,
# then crouching after crouching in the open). Each run starts the hero
# where its scene is: the sample DESERT2 with its start position moved.
# usage: ironvale_cover_e2e.sh PS2RUN MKDISC MKLEVEL LEVELSRC LEVELDIR
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
level_src=$4
levels=$5
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

# start NAME X Z HEADING: the sample DESERT2 with the hero's start position
# at (X, -2, Z) facing HEADING (radians), its files alone in $tmp/NAME.
start() {
  local name=$1
  mkdir -p "$tmp/src_$name" "$tmp/out_$name" "$tmp/$name"
  cp "$level_src"/* "$tmp/src_$name/"
  awk -v x="$2" -v z="$3" -v h="$4" '
    /^  class / { startpos = ($2 == "startpos") }
    startpos && /^  cmd 1 real / {
      c = cos(h); s = sin(h)
      printf "  cmd 1 real %.6f 0 %.6f u32 3 real 0 1 0 u32 0 real %.6f 0 %.6f u32 0 real %s -2 %s u32 0\n", c, -s, s, c, x, z
      next }
    { print }' "$level_src/sample_levels.txt" >"$tmp/src_$name/sample_levels.txt"
  "$mklevel" "$tmp/src_$name/sample_levels.txt" "$tmp/out_$name" >/dev/null || fail "mklevel $name"
  cp "$tmp/out_$name"/DESERT2.* "$tmp/$name/"
}

# The wall's face toward the hero at z = 60, x from -30 to 30 (its left end
# on screen at x = 30); the low wall's near face at z = 35, x from 12 to 30;
# the pillar's axis at (-24, 50), its cover circle of radius 7.5.
start wall 20 45 0
start low 20 25 0
start pillar -24 35 0
start pillar2 -24 35 1.5707963
for d in wall low pillar pillar2; do ironvale_disc "$tmp/disc_$d" ironvale_hero_probe "$levels" "$tmp/$d"; done

# The scripts count from D, the hero at rest by then (checked below).
D=$ironvale_pad_start
# The wall: run to it (0.3 s), stop; L1 with the stick forward; the stick
# left along the wall, held on to poke out; R1; triangle round the corner;
# L1 released.
along=$((D + 130)) fire=$((D + 480)) corner=$((D + 560)) leave=$((D + 700))
cat >"$tmp/wall.pad" <<EOF
$D 0 ly=0
$((D + 20)) 0 ly=128
$((D + 60)) 0 +l1
$((D + 60)) 0 ly=0
$((D + 75)) 0 ly=128
$along 0 lx=0
$fire 0 +r1
$((fire + 40)) 0 -r1
$corner 0 +triangle
$((corner + 4)) 0 -triangle
$leave 0 -l1
$leave 0 lx=128
EOF
# The low wall: walk toward it (0.2 s); L1 with the stick forward; the
# stick released and pushed forward again; L1 released.
rise=$((D + 130)) lowleave=$((D + 200))
cat >"$tmp/low.pad" <<EOF
$D 0 ly=0
$((D + 12)) 0 ly=128
$((D + 50)) 0 +l1
$((D + 50)) 0 ly=0
$((D + 90)) 0 ly=128
$rise 0 ly=0
$lowleave 0 -l1
$lowleave 0 ly=128
EOF
# The pillar ahead: L1 with the stick forward. The pillar to the right:
# L1 alone (crouching in the open, 0.6 s), then the stick right toward it.
cat >"$tmp/pillar.pad" <<EOF
$D 0 +l1
$D 0 ly=0
$((D + 40)) 0 ly=128
$((D + 80)) 0 -l1
EOF
cat >"$tmp/pillar2.pad" <<EOF
$D 0 +l1
$((D + 36)) 0 lx=255
$((D + 60)) 0 lx=128
$((D + 100)) 0 -l1
EOF
run() { "$ps2run" --disc "$tmp/disc_$1" --out "$tmp/$2" --frames "$3" --pad "$tmp/$1.pad" >/dev/null 2>&1 || fail "$2: exit code"; }
run wall wall1 $((leave + 30)) &
run wall wall2 $((leave + 30)) &
wait
run low low $((lowleave + 30)) &
run pillar pillar $((D + 110)) &
wait
run pillar2 pillar2 $((D + 130))

# hero_lines LOG FROM TO: the probe's hero lines of session frames FROM to
# TO, each as "FRAME STATE ANIM X Y Z YAW".
hero_lines() {
  awk -v from="$2" -v to="$3" '/^gs: frame /{f=$3; next}
    /^EE: hero: frame / && f >= from && f <= to { print f, $6, $8, $10, $11, $12, $14 }' "$1"
}
# event_at LOG NAME FROM: the frame of the first "hero event: NAME" at or
# after FROM, empty when none.
event_at() {
  awk -v from="$3" -v e="EE: hero event: $2" '/^gs: frame /{f=$3} f >= from && $0 == e { print f; exit }' "$1"
}
# states LOG FROM TO: the states of the hero lines, each change once.
states() { hero_lines "$1" "$2" "$3" | awk '{ print $2 }' | uniq | tr '\n' ' '; }
# anims LOG FROM TO: the animations of session frames FROM to TO in turn,
# from the one playing at FROM, each change once (from the probe's lines of
# every change: a short one, such as a walk's stop, falls between its
# every-10th-tick lines).
anims() {
  awk -v from="$2" -v to="$3" '/^gs: frame /{f=$3; next}
    /^EE: hero anim: frame / { if (f < from) { cur = $8; next } if (f > to) exit
      if (!started && cur != "") printf "%s ", cur; started = 1; printf "%s ", $8 }
    END { if (!started && cur != "") printf "%s ", cur }' "$1"
}

for r in wall1 low pillar pillar2; do
  ! grep -q 'FILE: ' "$tmp/$r/session.log" || fail "$r: a fatal error: $(grep -A2 'FILE: ' "$tmp/$r/session.log" | tr '\n' ' ')"
  ironvale_settled "$tmp/$r/session.log" "$D"
done

# --- The wall: state 6, anim 83 then 84, "StandCoverActivated"; facing the
# wall 3 from its face (z 57).
log="$tmp/wall1/session.log"
took=$(hero_lines "$log" $((D + 60)) $((D + 130)))
echo "$took" | awk '$2 == 6 { found = 1 } END { exit !found }' || fail "the wall: no state 6 ($(states "$log" $((D + 60)) $((D + 130))))"
echo "$(anims "$log" $((D + 60)) $((D + 130)))" | grep -qE '(^| )83 (.* )?84 ' ||
  fail "the wall: anims $(anims "$log" $((D + 60)) $((D + 130)))"
activated=$(event_at "$log" StandCoverActivated $((D + 60)))
[ -n "$activated" ] || fail "the wall: no StandCoverActivated"
read -r _ s _ _ _ z yaw <<<"$(hero_lines "$log" $((D + 110)) $((D + 130)) | tail -1)"
awk -v z="${z:-0}" -v y="${yaw:-9}" 'BEGIN { exit !(z > 56.5 && z < 57.5 && y > -0.05 && y < 0.05) }' ||
  fail "the wall: in cover at z $z, yaw $yaw"

# --- Along to the left (+x): 110 then 111, walking 115, 113, 114, until
# "StandCoverPokeLeftAvailable"; stopped 3.5 or more inside the end (x 30).
available=$(event_at "$log" StandCoverPokeLeftAvailable "$along")
[ -n "$available" ] || fail "along the wall: no StandCoverPokeLeftAvailable"
walked=$(anims "$log" "$along" "${available:-$fire}")
for a in 110 115 113 114; do echo " $walked" | grep -q " $a " || fail "along the wall: no anim $a in $walked"; done
xmax=$(hero_lines "$log" "$along" "$fire" | awk 'BEGIN { m = -1e9 } $4 > m { m = $4 } END { print m }')
awk -v x="$xmax" 'BEGIN { exit !(x > 24 && x <= 26.55) }' || fail "along the wall: x reaches $xmax"

# --- The poke: 116 then 117 with "StandCoverPokeLeftActivated", 0.3 s or
# more after the end was reached; R1 fires from it.
poked=$(event_at "$log" StandCoverPokeLeftActivated "${available:-0}")
[ -n "$poked" ] && [ "$poked" -ge $((available + 18)) ] || fail "the poke: activated at ${poked:-never}, the end at $available"
echo "$(anims "$log" "${available:-0}" "$fire")" | grep -qE '(^| )116 (.* )?117 ' ||
  fail "the poke: anims $(anims "$log" "${available:-0}" "$fire")"
[ -n "$(event_at "$log" StandCoverPokeLeftFired "$fire")" ] || fail "R1 in the poke: no StandCoverPokeLeftFired"
felt=$(awk -v from="$fire" -v to=$((fire + 60)) '/^gs: frame /{f=$3}
  f >= from && f <= to && / port 0 slot 0 motors 0 100$/' "$log" | wc -l)
[ "$felt" -ge 1 ] || fail "R1 in the poke: no large-motor PAD line"

# --- The corner: state 13, then 6 on the far face past the end (x > 30),
# the aim turned by about 90 degrees.
turned=$(states "$log" "$corner" "$leave")
echo "$turned" | grep -qE '(^| )13 (.* )?6 ' || fail "the corner: states $turned"
read -r _ s _ x _ _ yaw <<<"$(hero_lines "$log" $((leave - 20)) "$leave" | tail -1)"
[ "${s:-}" = 6 ] && awk -v x="${x:-0}" -v y="${yaw:-0}" 'BEGIN { exit !(x > 30 && y < -1.2 && y > -1.95) }' ||
  fail "the corner: state $s at x $x, yaw $yaw"
# Released: out of cover.
read -r _ s _ <<<"$(hero_lines "$log" $((leave + 5)) $((leave + 30)) | tail -1)"
[[ "${s:-}" =~ ^[02]$ ]] || fail "the wall: L1 released, state $s"

# --- The low wall: state 8, 144 or 171 then 145 or 172, "CrouchCoverActivated";
# the stick forward again: state 9, 166 then 167, "CrouchCoverPopUpActivated",
# the position unchanged while up.
log="$tmp/low/session.log"
echo "$(states "$log" $((D + 50)) "$rise")" | grep -qE '(^| )8 ' || fail "the low wall: states $(states "$log" $((D + 50)) "$rise")"
echo "$(anims "$log" $((D + 50)) "$rise")" | grep -qE '(^| )(144|171) (.* )?(145|172) ' ||
  fail "the low wall: anims $(anims "$log" $((D + 50)) "$rise")"
[ -n "$(event_at "$log" CrouchCoverActivated $((D + 50)))" ] || fail "the low wall: no CrouchCoverActivated"
up=$(hero_lines "$log" "$rise" "$lowleave")
echo "$up" | awk '$2 == 9 { found = 1 } END { exit !found }' || fail "the pop-up: states $(states "$log" "$rise" "$lowleave")"
echo "$(anims "$log" "$rise" "$lowleave")" | grep -qE '(^| )166 (.* )?167 ' || fail "the pop-up: anims $(anims "$log" "$rise" "$lowleave")"
[ -n "$(event_at "$log" CrouchCoverPopUpActivated "$rise")" ] || fail "the pop-up: no CrouchCoverPopUpActivated"
moved=$(echo "$up" | awk '$2 == 9 { print $4, $5, $6 }' | sort -u | wc -l)
[ "$moved" = 1 ] || fail "the pop-up: the hero moves while up ($(echo "$up" | tr '\n' ';'))"
read -r _ s _ <<<"$(hero_lines "$log" $((lowleave + 5)) $((lowleave + 30)) | tail -1)"
[[ "${s:-}" =~ ^[02]$ ]] || fail "the low wall: L1 released, state $s"

# --- The pillar: L1 toward it, state 15; after crouching in the open, 16.
log="$tmp/pillar/session.log"
echo "$(states "$log" "$D" $((D + 80)))" | grep -qE '(^| )15 ' || fail "the pillar: states $(states "$log" "$D" $((D + 80)))"
read -r _ s _ <<<"$(hero_lines "$log" $((D + 85)) $((D + 110)) | tail -1)"
[[ "${s:-}" =~ ^[02]$ ]] || fail "the pillar: L1 released, state $s"
log="$tmp/pillar2/session.log"
crouched=$(states "$log" $((D + 10)) $((D + 35)))
[ "$crouched" = "3 " ] || fail "crouching in the open: states $crouched"
pushed=$(states "$log" $((D + 36)) $((D + 100)))
echo "$pushed" | grep -qE '(^| )16 ' && ! echo "$pushed" | grep -qE '(^| )15 ' || fail "the pillar after crouching: states $pushed"

# --- Two runs: the same hero lines and frames.
[ "$(grep '^EE: hero' "$tmp/wall1/session.log")" = "$(grep '^EE: hero' "$tmp/wall2/session.log")" ] ||
  fail "two runs' hero lines differ"
[ "$(frame_hashes "$tmp/wall1/session.log")" = "$(frame_hashes "$tmp/wall2/session.log")" ] ||
  fail "two runs draw different frames"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale cover end to end: all passed (cover at $activated, the end at $available, the poke at $poked)"
