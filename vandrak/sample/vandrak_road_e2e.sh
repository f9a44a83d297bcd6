#!/usr/bin/env bash
# The sample level played from the menu's boot with a checked-in controller
# script (road.pad), under a depth haze deepening toward the far wall with
# the sky clear above it: the player (his shadow cast below him) runs to the crate and
# jumps onto it, taking the pickup on its top (the chime, a burst of
# sparks, the panel's count at 1), stands there while the enemy paces
# between his waypoints, runs on
# east taking the second pickup (the count at 2) to the door, which opens
# (its sound, the dialog box), past the third pickup (the count at 3) into
# the enemy's sight (the alert, from his side), who closes in and throws
# him back; footsteps, the jump and the landing sound on the way, the
# music streamed from the disc throughout, never clipped; the way
# out at the east end fades the picture to black and hands the console
# back to the menu with exit reason 4, vandrak's sound gone with it. Twice,
# with the same pictures and sound both times; the host seconds per
# emulated second of the play are printed.
# usage: vandrak_road_e2e.sh PS2RUN DISC PICTURE_PROBE SOUND_PROBE PAD
set -u
ps2run=$1
disc=$2
probe=$3
sound_probe=$4
pad=$5
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"

# The frames pictured: before the jump (the door shut), the sparks, the
# enemy at his east and his west waypoint, the player on the crate, the
# count at 2 with the door open, the count at 3, the player before and
# after the enemy's throw, and the picture faded out at the way out.
pictures=340,360,388,400,430,438,490,520,560,595,692
run() {
  mkdir -p "$tmp/$1/card0"
  local t0 t1
  t0=$(date +%s.%N)
  "$ps2run" --disc "$disc" --out "$tmp/$1/out" --pad "$pad" --frames 900 --card0 "$tmp/$1/card0" \
    --png "$pictures" >"$tmp/$1/full.txt" 2>&1
  local rc=$?
  t1=$(date +%s.%N)
  echo "$t0 $t1" >"$tmp/$1/wall"
  return $rc
}
run a
rc=$?
log="$tmp/a/out/session.log"
[ "$rc" -eq 0 ] || fail "the session ended with exit code $rc"

# The menu starts vandrak, which links its level; the way out hands back to
# the menu with exit reason 4.
grep -qF 'session: start 1: cdrom0:\PORTAL\PORTAL.ELF;1' "$log" || fail "the menu did not start"
grep -qF 'session: start 2: cdrom0:\VANDR\VANDRAK.ELF;1' "$log" || fail "vandrak did not start"
linked=$(frame_of "$log" 'EE: Linker: Linking....')
start=$(frame_of "$log" 'session: start 2:')
back=$(frame_of "$log" 'session: start 3:')
[ -n "$linked" ] && [ "$linked" -lt 300 ] || fail "the level was not linked before the script's first move ($linked)"
grep -qF 'session: start 3: cdrom0:\PORTAL\PORTAL.ELF;1 argc=12' "$log" || fail "the menu was not started again"
sed -n '/session: start 3:/,$p' "$log" >"$tmp/back.log"
grep -qE '^session: args: .* "4" "0"$' "$tmp/back.log" || fail "the menu's vector does not hold exit reason 4"
grep -q '^EE: probe: back ' "$tmp/back.log" || fail "no \"probe: back\" line"
[ -n "$back" ] && [ "$back" -ge 660 ] || fail "the menu came back at frame $back, before the way out"

pic() { echo "$tmp/a/out/frame_$(printf %06d "$1").png"; }
count() { "$probe" "$(pic "$1")" "$2" "$3" "$4" "$5" "$6"; }

# The player on the crate: his figure 30 pixels or more higher than on the
# floor before the jump, and still there 30 frames later (standing, not in
# the air).
read -r n340 x340 y340 <<<"$(count 340 red 0 100 640 448)"
read -r n400 x400 y400 <<<"$(count 400 red 0 100 640 448)"
read -r n430 x430 y430 <<<"$(count 430 red 0 100 640 448)"
[ "${n340:-0}" -gt 500 ] && [ "${n400:-0}" -gt 500 ] && [ "${n430:-0}" -gt 500 ] ||
  fail "the player is not in the picture ($n340, $n400, $n430 pixels)"
[ $((y340 - y400)) -ge 30 ] && [ $((y400 - y430)) -le 2 ] && [ $((y430 - y400)) -le 2 ] ||
  fail "the player is not standing on the crate (rows $y340 before, $y400 and $y430 after the jump)"

# His shadow, cast from the light high above him, a little behind him and
# to his right: the figure's silhouette projected onto the floor before the
# jump and, on the crate, onto its top and down its front face; black
# pixels below his figure, lying to its left (away from the light), and on
# the crate a face's worth of them.
read -r sh340 sx340 sy340 <<<"$(count 340 dark 0 $((y340 + 10)) 640 $((y340 + 60)))"
read -r sh400 sx400 sy400 <<<"$(count 400 dark 0 $((y400 + 10)) 640 $((y400 + 60)))"
[ "${sh340:-0}" -ge 100 ] && [ "${sh400:-0}" -ge 300 ] ||
  fail "no shadow under the player ($sh340 pixels on the floor, $sh400 on the crate)"
[ $((x340 - sx340)) -ge 5 ] && [ $((x340 - sx340)) -le 30 ] && [ $((x400 - sx400)) -ge 5 ] &&
  [ $((x400 - sx400)) -le 30 ] || fail "the shadow is not cast away from the light (x $sx340 for $x340, $sx400 for $x400)"

# The depth haze: the far wall hazed toward the haze's blue-grey, the front
# of the west room's side wall (nearest the camera) not; the sky, drawn
# after the haze, its own clear blue.
read -r far _ <<<"$(count 340 haze 230 215 300 280)"
read -r near _ <<<"$(count 340 haze 108 330 125 370)"
[ "${far:-0}" -ge $((70 * 65 * 9 / 10)) ] && [ "${near:-1}" -eq 0 ] ||
  fail "the far wall is not hazed or the near one is ($far of $((70 * 65)) far pixels hazed, $near near)"
read -r sky _ <<<"$(count 340 sky 0 20 500 150)"
[ "${sky:-0}" -ge $((500 * 130 * 95 / 100)) ] || fail "the sky is hazed ($sky of $((500 * 130)) pixels clear)"

# The sparks of the pickup on the crate's top: bright pixels about it just
# after he takes it, far more than before.
read -r s340 _ <<<"$(count 340 spark 330 200 430 290)"
read -r s360 _ <<<"$(count 360 spark 330 200 430 290)"
[ "${s360:-0}" -ge $((${s340:-0} + 60)) ] || fail "no sparks at the pickup ($s340 bright pixels before, $s360 after)"

# The panel's count: 0, then 1 on the crate, 2 and 3 after the pickups on
# the floor, each drawn differently.
panel() { count "$1" dark 540 20 620 70 | cut -d' ' -f1; }
c0=$(panel 340)
c1=$(panel 400)
c2=$(panel 490)
c3=$(panel 520)
[ "${c0:-0}" -gt 0 ] && [ "${c1:-0}" -gt 0 ] && [ "${c2:-0}" -gt 0 ] && [ "${c3:-0}" -gt 0 ] ||
  fail "the panel's count is not drawn ($c0, $c1, $c2, $c3 pixels)"
[ "$(printf '%s\n' "$c0" "$c1" "$c2" "$c3" | sort -u | wc -l)" -eq 4 ] ||
  fail "the panel's count does not change with each pickup ($c0, $c1, $c2, $c3 pixels)"

# The enemy at his two waypoints while the player stands on the crate (the
# camera still): two units apart, about 50 pixels.
read -r b388 e388 _ <<<"$(count 388 blue 0 150 640 448)"
read -r b438 e438 _ <<<"$(count 438 blue 0 150 640 448)"
[ "${b388:-0}" -gt 500 ] && [ "${b438:-0}" -gt 500 ] || fail "the enemy is not in the picture ($b388, $b438 pixels)"
[ $((e388 - e438)) -ge 35 ] || fail "the enemy did not pace from x $e438 to $e388"

# The door: shut across the doorway before the player comes near (its
# purple on the floor's band of the picture), gone up into the wall after.
read -r d340 _ <<<"$(count 340 purple 0 280 640 360)"
read -r d490 _ <<<"$(count 490 purple 0 280 640 360)"
[ "${d340:-0}" -gt 500 ] && [ "${d490:-1}" -eq 0 ] || fail "the door did not open ($d340 pixels shut, $d490 after)"

# The enemy's throw: the player, standing still, goes 30 pixels or more
# west (the side he came from).
read -r _ x560 _ <<<"$(count 560 red 0 100 640 448)"
read -r _ x595 _ <<<"$(count 595 red 0 100 640 448)"
[ $((x560 - x595)) -ge 30 ] || fail "the enemy did not throw the player back (x $x560 -> $x595)"

# The way out: the picture black just before the hand-back.
read -r black _ <<<"$(count 692 dark 0 0 640 448)"
[ "${black:-0}" -ge $((640 * 448 * 99 / 100)) ] || fail "the picture did not fade out ($black dark pixels)"

# The sound: the chime (880 Hz) at each pickup and not before the first;
# the alert (660 Hz) as the player comes into the enemy's sight, not
# before. Windows in vandrak's own time (its WAV starts with it).
wav="$tmp/a/out/sound-2.wav"
share() {
  local r s
  read -r r s <<<"$("$sound_probe" "$wav" "$(seconds $(($1 - start)))" "$(seconds $(($2 - start)))" "$3")"
  echo "${s:-0}"
}
at_least() { awk -v v="$1" -v m="$2" 'BEGIN { exit !(v >= m) }'; }
below() { awk -v v="$1" -v m="$2" 'BEGIN { exit !(v < m) }'; }
below "$(share 300 350 880)" 0.01 || fail "a chime before the first pickup"
at_least "$(share 352 368 880)" 0.03 || fail "no chime at the pickup on the crate"
at_least "$(share 450 465 880)" 0.03 || fail "no chime at the second pickup"
at_least "$(share 503 518 880)" 0.03 || fail "no chime at the third pickup"
below "$(share 300 495 660)" 0.01 || fail "an alert before the player came into sight"
at_least "$(share 500 520 660)" 0.025 || fail "no alert as the player came into the enemy's sight"
# The door (330 Hz) as it opens, not before.
below "$(share 300 450 330)" 0.01 || fail "the door sounded before the player came near"
at_least "$(share 455 480 330)" 0.08 || fail "no door sound as it opened"
# The player's footsteps (1100 Hz) as he runs to the crate, not while he
# stands before; the jump (1320 Hz) at Cross, not before; the landing
# (550 Hz) on the crate's top.
below "$(share 250 300 1100)" 0.01 || fail "footsteps while the player stood still"
at_least "$(share 315 345 1100)" 0.015 || fail "no footsteps as the player ran to the crate"
below "$(share 300 345 1320)" 0.01 || fail "a jump before Cross"
at_least "$(share 345 358 1320)" 0.03 || fail "no jump sound at Cross"
at_least "$(share 376 390 550)" 0.02 || fail "no landing sound on the crate"
# The alert sounds from where the enemy stands, east of the camera: louder
# in the right channel.
side() { "$sound_probe" "$wav" "$(seconds $((500 - start)))" "$(seconds $((520 - start)))" 660 "$1"; }
alert_left=$(side left)
alert_right=$(side right)
awk -v l="${alert_left:-0}" -v r="${alert_right:-0}" 'BEGIN { exit !(r > 1.2 * l && l > 0) }' ||
  fail "the alert is not louder on the enemy's side (left $alert_left, right $alert_right)"
# The music streamed from the disc: its notes (G4, B4, D5) through the
# first seconds of the level, each at least 300 in amplitude, where a note
# it does not hold (700 Hz) is next to silent.
note() { "$sound_probe" "$wav" "$(seconds $((100 - start)))" "$(seconds $((300 - start)))" "$1" left; }
for hz in 392 494 587; do
  a=$(note "$hz")
  [ "${a:-0}" -ge 300 ] || fail "the music's $hz Hz note is missing (amplitude $a)"
done
stray=$(note 700)
[ "${stray:-999}" -le 50 ] || fail "a 700 Hz tone where the music holds none (amplitude $stray)"
# Everything together stays below full scale: no sample clipped, the peak
# under -1 dBFS.
read -r peak_db _ clipped <<<"$("$sound_probe" "$wav" 0 "$(seconds $((back - start)))" level)"
[ "${clipped:-1}" -eq 0 ] && awk -v p="${peak_db:-0}" 'BEGIN { exit !(p < -1) }' ||
  fail "vandrak's sound peaks at ${peak_db:-none} dBFS with ${clipped:-?} samples clipped"
# Nothing of vandrak's sound plays on once the menu is back.
read -r menu_peak _ <<<"$("$sound_probe" "$tmp/a/out/sound-3.wav" 0 0.3 level)"
[ "${menu_peak:-0}" = "-999.0" ] || fail "sound after the hand-back (peak $menu_peak dBFS)"

# A second run: the same frames and the same sound.
run b
frame_hashes "$log" >"$tmp/a.frames"
frame_hashes "$tmp/b/out/session.log" >"$tmp/b.frames"
[ -s "$tmp/a.frames" ] && cmp -s "$tmp/a.frames" "$tmp/b.frames" || fail "the two runs' frame hashes differ"
for w in "$tmp"/a/out/*.wav; do
  cmp -s "$w" "$tmp/b/out/$(basename "$w")" || fail "the two runs' $(basename "$w") differ"
done

# Host seconds per emulated second of the first play.
frames=$(frame_hashes "$log" | wc -l)
read -r t0 t1 <"$tmp/a/wall"
ratio=$(awk -v a="$t0" -v b="$t1" -v f="$frames" 'BEGIN { printf "%.3f", (b - a) / (f * 1001 / 60000) }')

if [ "$failures" -ne 0 ]; then
  echo "--- session log (without frame lines)"; grep -v '^gs: frame' "$log" 2>/dev/null || cat "$tmp/a/full.txt"
  exit 1
fi
echo "vandrak road: ok (level linked at frame $linked, panel $c0/$c1/$c2/$c3, enemy x $e438 -> $e388," \
  "thrown x $x560 -> $x595, alert left $alert_left right $alert_right, menu back at frame $back); $ratio host seconds per emulated second over $frames frames"
