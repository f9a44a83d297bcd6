#!/usr/bin/env bash
# The HUD end to end, played with ps2run and ironvale_hero_probe on the
# sample disc, whose DESERT2 holds the HUD (its elements, the objectives, the
# pause menu with the menu manager, the flash-bang's white-out and the sniper
# scope), with a fixture DESERT2: the sample one with, for these plays, the
# hero holding weapon 3, the rifle of 10 rounds, a blast that hurts it, the
# map's stand-in 20 ahead and a gate 40 ahead (the sample's gate is behind
# the building). The HUD's sounds are the sample's tones: the panel's slide
# 3,500 Hz, the menu's scroll 4,000 Hz, the typing beep 5,000 Hz.
# usage: ironvale_hud_e2e.sh PS2RUN MKDISC MKLEVEL MKWAVEDICT LEVELSRC LEVELDIR PIXEL_PROBE TONE_PROBE
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
mkwavedict=$4
level_src=$5
levels=$6
probe=$7
tone_probe=$8
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

mkdir -p "$tmp/src" "$tmp/out" "$tmp/hud"
cp "$level_src"/* "$tmp/src/"
cat >"$tmp/src/entities.txt" <<'EOF'
# The gate: a box on the hero's way 40 ahead (x from -3 to 3, z from 37 to
# 43, from the floor up): walking in completes the end-level objective.
entity
  class boxTrigger
  id 912
  scope CSystemCommands
  cmd 1 real 0.06 0 0 u32 3 real 0 0.06 0 u32 0 real 0 0 0.06 u32 0 real 0 1 40 u32 0
  scope boxTrigger
  cmd 0 str gate_complete
  cmd 2 u32 1
end
# For this play: a blast of damage 2 at the hero's middle 2 s into the
# level (6 health to 4), and the map's stand-in, a box trigger 20 ahead on
# the way to the gate that completes the map's objective.
entity
  class TestBlast
  id 920
  scope TestBlast
  cmd 0 real 2
  cmd 1 real 0 -1 0
  cmd 2 real 10
  cmd 3 u32 1
  cmd 4 real 2
end
entity
  class boxTrigger
  id 921
  scope CSystemCommands
  cmd 1 real 0.06 0 0 u32 3 real 0 0.06 0 u32 0 real 0 0 0.06 u32 0 real 0 1 20 u32 0
  scope boxTrigger
  cmd 0 str map_complete
  cmd 2 u32 1
end
EOF
awk -v entities="$tmp/src/entities.txt" '
  /^file / { desert0 = ($2 == "DESERT2.0") }
  desert0 && $0 == "running" { while ((getline l < entities) > 0) print l }
  desert0 && /^  scope InitialLoad$/ { load = 1 }
  load && /^  cmd 0 u32 0$/ { $0 = "  cmd 0 u32 3"; load = 0 }
  { print }' "$level_src/sample_levels.txt" >"$tmp/src/sample_levels.txt"
grep -q '^  class HudMenu$' "$tmp/src/sample_levels.txt" || fail "the sample's HUD"
grep -q '^engine desert_hud DESERT2_HUD ' "$tmp/src/sample_levels.txt" || fail "the sample's HUD textures"
"$mklevel" "$tmp/src/sample_levels.txt" "$tmp/out" >/dev/null || fail "mklevel"
cp "$tmp/out"/DESERT2.* "$tmp/hud/"
ironvale_disc "$tmp/disc" ironvale_hero_probe "$levels" "$tmp/hud"

# DESERT2 is read at frame L (30 frames or more before D); the controller
# script counts from D. Its steps, in frames from D:
#   0, 60, 120   R1 (4 frames): three shots
#   200          Start: the pause menu
#   240          Down: the next line
#   280          Start: the game again
#   320-620      the left stick forward: on to the gate (z = 40)
D=$ironvale_pad_start
cat >"$tmp/hud.pad" <<EOF
$D 0 +r1
$((D + 4)) 0 -r1
$((D + 60)) 0 +r1
$((D + 64)) 0 -r1
$((D + 120)) 0 +r1
$((D + 124)) 0 -r1
$((D + 200)) 0 +start
$((D + 204)) 0 -start
$((D + 240)) 0 +down
$((D + 244)) 0 -down
$((D + 280)) 0 +start
$((D + 284)) 0 -start
$((D + 320)) 0 ly=0
$((D + 620)) 0 ly=128
EOF
# The second play: Start, Down four times to QUIT, Cross. Both plays end
# after END's closing fade (10 s; END reads no controller).
cat >"$tmp/quit.pad" <<EOF
$D 0 +start
$((D + 4)) 0 -start
$((D + 30)) 0 +down
$((D + 34)) 0 -down
$((D + 45)) 0 +down
$((D + 49)) 0 -down
$((D + 60)) 0 +down
$((D + 64)) 0 -down
$((D + 75)) 0 +down
$((D + 79)) 0 -down
$((D + 100)) 0 +cross
$((D + 110)) 0 -cross
EOF
# PNGs: every 5th frame of the panel's arrival (from D - 90 to D + 50: 45 to
# 80 frames after L, with L from D - 135 to D - 30), and the frames checked
# below.
first=$((D - 90)) last=$((D + 50))
early=$(seq -s, "$first" 5 "$last")
pngs="$early,$((D - 10)),$((D + 100)),$((D + 170)),$((D + 230)),$((D + 260)),$((D + 360))"
frames=$((D + 1220))
"$ps2run" --disc "$tmp/disc" --out "$tmp/play" --frames "$frames" --png "$pngs" --pad "$tmp/hud.pad" >/dev/null 2>&1 &
"$ps2run" --disc "$tmp/disc" --out "$tmp/quit" --frames $((D + 800)) --pad "$tmp/quit.pad" >/dev/null 2>&1 &
wait

log="$tmp/play/session.log"
! grep -q 'FILE: ' "$log" || fail "a fatal error: $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
L=$(ironvale_read "$log")
ironvale_settled "$log" "$D" 30
[ "$L" -ge $((D - 135)) ] || fail "DESERT2.0 read at frame $L, before the panel's pictures"
png() { printf '%s/play/frame_%06d.png' "$tmp" "$1"; }
# The nearest PNG of the arrival's to frame F.
near() {
  local f=$(( ($1 - first + 2) / 5 * 5 + first ))
  [ "$f" -lt "$first" ] && f=$first
  [ "$f" -gt "$last" ] && f=$last
  echo "$f"
}
# tone FREQ FROM TO: the share of FREQ in the sound of frames FROM to TO.
tone() { tone_share "$tone_probe" "$tmp/play/sound.wav" "$@"; }
heard() { awk -v s="$(tone "$@")" 'BEGIN { exit !(s >= 0.01) }'; }
grey() { rgb | awk '{ print ($2 > 60 && $2 == $3 && $3 == $4) ? "grey" : $1 }'; }
white() { rgb | awk '{ print ($2 >= 200 && $3 >= 200 && $4 >= 200) ? "white" : $1 }'; }

# --- The weapon panel: off screen before 1 s, sliding in from 1.0 to 1.2 s
# with "Weaponhud", in place (its frame's left edge at x 480) by 1.3 s.
# Its frame's left edge is grey (118 a channel) from y 30 to 94 (28 to 87
# on the 448-line screen).
before=$(near $((L + 45)))
after=$(near $((L + 80)))
[ "$("$probe" "$(png "$before")" 481 60 | grey)" != grey ] || fail "the panel in place at frame $before (L $L)"
[ "$("$probe" "$(png "$after")" 481 60 | grey)" = grey ] || fail "no panel at frame $after: $("$probe" "$(png "$after")" 481 60)"
heard 3500 $((L + 58)) $((L + 75)) || fail "no Weaponhud as the panel slides in"
heard 3500 "$L" $((L + 50)) && fail "Weaponhud before the slide"

# --- The crosshair on the screen's centre line, its centre dot where the
# hero aims (its crosshair's offset puts it 36 lines above the middle).
[ "$("$probe" "$(png $((D - 10)))" 320 188 | white)" = white ] || fail "no crosshair's centre at 320 188"
[ "$("$probe" "$(png $((D - 10)))" 300 188 | white)" != white ] || fail "the crosshair is not centred at 320"

# --- Ten pips (16 units apart from x 40, y 440 to 456: 410 to 425 on
# screen); after three shots seven.
pips() { "$probe" "$1" 46 418 62 418 78 418 94 418 110 418 126 418 142 418 158 418 174 418 190 418 | white |
  awk '$1 == "white" { n++ } END { print n + 0 }'; }
[ "$(pips "$(png $((D - 10)))")" = 10 ] || fail "$(pips "$(png $((D - 10)))") pips before the shots, not 10"
[ "$(pips "$(png $((D + 170)))")" = 7 ] || fail "$(pips "$(png $((D + 170)))") pips after three shots, not 7"

# --- The health strip (white across line 399 from x 40, 128 long at full
# health): whole before the blast, two thirds of it after (6 health to 4).
strip() { "$probe" "$1" 60 399 120 399 150 399 | white | tr '\n' ' '; }
[ "$(strip "$(png $((D - 10)))")" = "white white white " ] || fail "the strip before the blast: $(strip "$(png $((D - 10)))")"
after=$(strip "$(png $((D + 100)))")
[ "$after" != "white white white " ] && [[ "$after" == "white white "* ]] ||
  fail "the strip after the blast: $after"

# --- The first objective types itself: the typing beep (5,000 Hz) starts
# again every 4 to 6 frames (a character each 0.08 s) from just after the
# read (a frame holds about half of a beep: half the frame's sound), and
# its text across line 78 grows.
beeps=$(tone_windows "$tone_probe" "$tmp/play/sound.wav" 5000 $((L + 1)) $((L + 28)) 1 1 |
  awk '{ up = $3 + 0 >= 0.45 } up && !was { if (last) { g = NR - last; if (g < 4 || g > 6) bad = 1 } n++; last = NR }
       { was = up } END { print n + 0, bad + 0 }')
[ "${beeps% *}" -ge 4 ] && [ "${beeps#* }" = 0 ] || fail "the typing beeps (count, uneven): $beeps"
typed() { "$probe" "$1" $(for x in $(seq 40 300); do echo "$x 78"; done) | white | grep -c white; }
[ "$(typed "$(png "$(near $((L + 10)))")")" -lt "$(typed "$(png "$(near $((L + 40)))")")" ] ||
  fail "the objective's text does not grow"

# --- The pause menu: its lines drawn; Down scrolls with "MenuScroll".
# The selected line (larger, full alpha) across x 186 to 300 at y 238.
row() { for x in $(seq 186 6 300); do echo "$x 238"; done; }
menu=$("$probe" "$(png $((D + 230)))" $(row) | white | grep -c white)
[ "$menu" -ge 4 ] || fail "no menu line while paused ($menu white points)"
# The world stands still: the countdown's digits (x 270 to 400, line 27)
# and the world left and right of the menu are the same 30 frames apart.
still() { "$probe" "$1" $(for x in $(seq 270 3 400); do echo "$x 27"; done) 40 330 600 330 | tr '\n' ' '; }
[ "$(still "$(png $((D + 230)))")" = "$(still "$(png $((D + 260)))")" ] || fail "the world moves while paused"
[ "$(still "$(png $((D - 10)))")" != "$(still "$(png $((D + 170)))")" ] || fail "the countdown stands still while running"
heard 4000 $((D + 238)) $((D + 256)) || fail "no MenuScroll on Down"
heard 4000 $((D + 150)) $((D + 198)) && fail "MenuScroll before the menu"

# --- The map's objective completed on the way (z = 20): its done text,
# "Map found", shown at once 120 below the objectives (y 190: its letters
# across line 190 on screen), white from x 40.
done=$("$probe" "$(png $((D + 360)))" $(for x in $(seq 42 3 120); do echo "$x 190"; done) | white | grep -c white)
[ "$done" -ge 3 ] || fail "no done text at frame $((D + 360)) ($done white points)"

# --- The gate: the end-level objective completed, about 3 s later END
# read and the demo ended with the end-of-level reason.
gate=$(awk '/^gs: frame / { f = $3 } /^EE: hero: frame/ && $12 + 0 >= 37 { print f; exit }' "$log")
[ -n "$gate" ] || fail "the hero never reached the gate"
ended=$(frame_of_line "$log" 'EE: loadnig END.dat')
[ "$ended" -ge 0 ] || fail "END.dat not read"
if [ -n "$gate" ] && [ "$ended" -ge 0 ]; then
  [ $((ended - gate)) -ge 150 ] && [ $((ended - gate)) -le 230 ] || fail "END.dat read $((ended - gate)) frames after the gate"
fi
expect_line "$log" 'session: sceDemoEnd: exit reason 4, back to cdrom0:\PORTAL\PORTAL.ELF;1'

# --- Quit from the menu.
expect_line "$tmp/quit/session.log" 'session: sceDemoEnd: exit reason 5, back to cdrom0:\PORTAL\PORTAL.ELF;1'

# --- The flash-bang, in a third play of its own on a fixture with two
# flash grenades lying under the hero's start (picked up as the level
# starts): up on the pad selects them (the frag type is empty); the hero
# steps 20 to its left and runs on to 10 short of the low wall (its near
# face at z 35), throws one at the wall with R2 and stands. Within 20
# units of the hero the flash is full whatever the facing: the frame is
# white (the white-out at full alpha for 0.8 s of its 4), then fades; by 4
# s it is gone. The ring (FlashRing, 6,000 Hz) follows the blast.
mkdir -p "$tmp/flashsrc" "$tmp/flashout" "$tmp/flash"
cp "$tmp/src"/* "$tmp/flashsrc/"
awk '
  /^file / { desert0 = ($2 == "DESERT2.0") }
  desert0 && $0 == "running" {
    print "entity\n  class PickupStatic\n  id 950\n  scope CSystemCommands\n  cmd 0 str PICKUP"
    print "  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 0 -2 0 u32 0"
    print "  scope PickupStatic\n  cmd 2 u32 4\n  cmd 5 u32 13\n  cmd 6 u32 2\nend"
  }
  { print }' "$tmp/src/sample_levels.txt" >"$tmp/flashsrc/sample_levels.txt"
grep -q '^  id 950$' "$tmp/flashsrc/sample_levels.txt" || fail "the flash fixture's grenades"
"$mklevel" "$tmp/flashsrc/sample_levels.txt" "$tmp/flashout" >/dev/null || fail "mklevel (flash)"
cp "$tmp/flashout"/DESERT2.* "$tmp/flash/"
ironvale_disc "$tmp/flashdisc" ironvale_hero_probe "$levels" "$tmp/flash"
# From D: up at D; the stick left from D + 20 to D + 40 (to x 22), forward
# from D + 50 to D + 72 (to z 25); R2 at D + 100. The grenade's fuse is 2
# s: it goes off at D + 232 (B), and the white-out covers the frame from
# about B + 5.
cat >"$tmp/flash.pad" <<EOF
$D 0 +up
$((D + 4)) 0 -up
$((D + 20)) 0 lx=0
$((D + 40)) 0 lx=128
$((D + 50)) 0 ly=0
$((D + 72)) 0 ly=128
$((D + 100)) 0 +r2
$((D + 104)) 0 -r2
EOF
B=$((D + 232))
"$ps2run" --disc "$tmp/flashdisc" --out "$tmp/flashplay" --frames $((B + 260)) \
  --png "$((B + 2)),$((B + 8)),$((B + 50)),$((B + 70)),$((B + 250))" --pad "$tmp/flash.pad" >/dev/null 2>&1 ||
  fail "the flash play's exit code"
flog="$tmp/flashplay/session.log"
! grep -q 'FILE: ' "$flog" || fail "the flash play: a fatal error: $(grep -A2 'FILE: ' "$flog" | tr '\n' ' ')"
# The flash grenades were taken and selected (the type event), and the
# one thrown went off at the wall within 20 units of the hero, at B.
grep -q 'hero event: setGrenadeType' "$flog" || fail "no grenade type selected"
boom=$(frame_of "$flog" 'EE: grenade: ')
[ "${boom:-0}" -ge $((B - 3)) ] && [ "${boom:-0}" -le $((B + 3)) ] ||
  fail "the flash grenade went off at frame ${boom:-none}, not about $B"
read -r gx gz <<<"$(awk '/^EE: grenade: / { print $8, $10; exit }' "$flog")"
read -r hx hz <<<"$(awk '/^EE: hero: frame/ { x = $10; z = $12 } /^EE: grenade: / { print x, z; exit }' "$flog")"
awk -v a="${gx:-0}" -v b="${gz:-0}" -v c="${hx:-99}" -v d="${hz:-99}" \
  'BEGIN { exit !((a - c) ^ 2 + (b - d) ^ 2 < 400 && b >= 33) }' ||
  fail "the grenade (${gx:-} ${gz:-}) not at the wall within 20 of the hero (${hx:-} ${hz:-})"
# Four points of the frame away from the HUD's elements.
fpng() { printf '%s/flashplay/frame_%06d.png' "$tmp" "$1"; }
spots() { "$probe" "$(fpng "$1")" 100 100 320 240 500 300 600 50 | tr '\n' ' '; }
white4="FFFFFF FFFFFF FFFFFF FFFFFF "
[ "$(spots $((B + 2)))" != "$white4" ] || fail "white before the flash"
[ "$(spots $((B + 8)))" = "$white4" ] || fail "not white as the flash goes off: $(spots $((B + 8)))"
[ "$(spots $((B + 50)))" = "$white4" ] || fail "not white 0.75 s into the flash: $(spots $((B + 50)))"
[ "$(spots $((B + 70)))" != "$white4" ] || fail "still fully white 1.1 s into the flash"
[ "$("$probe" "$(fpng $((B + 70)))" 320 240 | white)" = white ] || fail "the flash gone 1.1 s in, not fading"
# Gone by 4 s: the world's colours again where the sky does not shift.
world() { "$probe" "$(fpng "$1")" 100 100 320 240 500 300 | tr '\n' ' '; }
[ "$(world $((B + 250)))" = "$(world $((B + 2)))" ] || fail "the white-out not gone 4 s after the flash: $(world $((B + 250)))"
# The ring: FlashRing after the blast, none before.
ftone() { "$tone_probe" "$tmp/flashplay/sound.wav" "$(seconds "$2")" "$(seconds "$3")" "$1" | awk '{ print $2 + 0 }'; }
rang=$(ftone 6000 "$B" $((B + 40)))
awk -v s="$rang" 'BEGIN { exit !(s >= 0.01) }' || fail "no ring after the flash (share $rang)"
quiet=$(ftone 6000 $((D + 100)) $((B - 2)))
awk -v s="$quiet" 'BEGIN { exit !(s < 0.01) }' || fail "a ring before the flash (share $quiet)"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale HUD end to end: all passed (DESERT2 at frame $L, the gate at frame $gate, END at $ended)"
