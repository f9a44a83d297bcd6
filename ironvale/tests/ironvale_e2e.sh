#!/usr/bin/env bash
# Plays ironvale from a disc with ps2run: start-up, module loads, frames, and
# the hand-back to the menu with its exit reason.
# The intro movie LOGO plays: missing from the main disc (the road goes on),
# played whole from a disc that has it.
# DESERT2 is seen through the hero's camera; its scene is also checked piece
# by piece through the level's fixed camera, in a copy of the sample level
# without the hero and what follows it.
# usage: ironvale_e2e.sh PS2RUN MKDISC LEVELDIR PIXEL_PROBE TONE_PROBE MOVIE MKLEVEL LEVELSRC
set -u
ps2run=$1
mkdisc=$2
levels=$3
probe=$4
tone_probe=$5
movie=$6
mklevel=$7
level_src=$8
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

# disc NAME PROGRAM [ARGS...]: a disc of the sample levels booting
# IRONVL/IRONVL.ELF played by PROGRAM.
disc() { ironvale_disc "$tmp/$1" "$2" "$levels" "" "${@:3}"; }

# --- Start-up and the frames to six and a half seconds of DESERT2 (read by
# the end-to-end scripts' pad start, ironvale_pad_start), twice: the same
# frames and the same sound. The player's view is looked at 74 frames after
# that start, 100 or more after DESERT2 is read, on an even field (the odd
# fields' pictures, interlaced, fall a line apart: the flare's ring edges
# into the floor point looked at below).
disc main ironvale
frames=$((ironvale_pad_start + 370))
view_frame=$(((ironvale_pad_start + 74) / 2 * 2))
play_twice "$tmp/main" "$frames" "40,$view_frame"
log="$tmp/out1/session.log"
# --- DESERT2 through the level's fixed camera: the sample level less its
# hero (whose camera would take the view), its visibility boxes (which the
# hero's position switches), its sky dome, its lens flare and its
# transparent pane. Four pictures, found from the run's own log: its props
# start with the first running tick after the frame in which DESERT2.0 is
# read through (R), and the screen shows their time t at frame R + 6 + t x
# 59.94; frame R + 5 shows the scene whole before they move. Its crates
# are at rest 125 frames after R.
mkdir -p "$tmp/fixed_src" "$tmp/fixed_levels" "$tmp/fixed"
cp "$level_src"/* "$tmp/fixed_src/"
awk '/^entity$/ { held = $0; next }
  held != "" { cls = $2; drop = ($1 == "class" && (cls == "hero" || cls == "CVisBox" || cls == "Skydome" || cls == "LensFlare"))
               if (!drop) print held; skip = drop; held = "" }
  skip { if ($0 == "end") skip = 0; next }
  /^level desert_level / { gsub(/ pane@[^ ]*/, "") }
  { print }' "$level_src/sample_levels.txt" >"$tmp/fixed_src/sample_levels.txt"
for c in hero CVisBox Skydome LensFlare; do
  ! grep -q "^  class $c\$" "$tmp/fixed_src/sample_levels.txt" || fail "the fixed-camera level still has a $c"
done
"$mklevel" "$tmp/fixed_src/sample_levels.txt" "$tmp/fixed_levels" >/dev/null || fail "mklevel, the fixed-camera level"
cp "$tmp/fixed_levels"/DESERT2.* "$tmp/fixed/"
ironvale_disc "$tmp/fixed_disc" ironvale "$levels" "$tmp/fixed"
# The intro movie's session (looked at below) plays alongside run 3.
disc movie ironvale --file "MOVIES/STARTM3.PSS=$movie"
"$ps2run" --disc "$tmp/movie" --out "$tmp/outmovie" --frames 500 --png 200 >/dev/null 2>&1 &
movie_run=$!
"$ps2run" --disc "$tmp/fixed_disc" --out "$tmp/out3" --frames "$ironvale_pad_start" >/dev/null 2>&1 ||
  fail "run 3 exit code"
ready=$(ironvale_read "$tmp/out3/session.log")
[ "$ready" -ge 0 ] || fail "the fixed-camera level: DESERT2.0 not read by frame $ironvale_pad_start"
shown() { awk -v r="$ready" -v t="$1" 'BEGIN { printf "%d", r + 6 + t * 59.94 + 0.5 }'; }
rest=$((ready + 125))
"$ps2run" --disc "$tmp/fixed_disc" --out "$tmp/out4" --frames $((rest + 1)) \
  --png "$((ready + 5)),$(shown 0.25),$(shown 0.75),$rest" >/dev/null 2>&1 || fail "run 4 exit code"
at_rest=$(printf '%s/out4/frame_%06d.png' "$tmp" "$rest")
expect_line "$log" 'EE: In main'
expect_line "$log" 'sif: IOP reboot with cdrom0:\IRONVL\IOPRP270.IMG;1'
want=$(printf '%s\n' SIO2MAN PADMAN LIBSD SDRDRV VXA)
got=$(sed -n 's/^EE: LoadModule cdrom0:\\IRONVL\\\(.*\)\.IRX;1$/\1/p' "$log")
[ "$got" = "$want" ] || fail "modules loaded in the order: $got"
for m in SIO2MAN PADMAN LIBSD SDRDRV VXA; do
  grep -q "^sif: module $m (cdrom0:\\\\IRONVL\\\\$m.IRX;1) loaded" "$log" || fail "$m not loaded"
done
# The reboot comes before the first module.
[ "$(grep -n 'IOP reboot' "$log" | cut -d: -f1)" -lt "$(grep -n 'LoadModule' "$log" | head -1 | cut -d: -f1)" ] ||
  fail "modules loaded before the IOP reboot"
grep -q "^gs: frame $view_frame 640x448 " "$log" || fail "frame $view_frame is not 640x448"
# The attract sequence from the sample levels: the located names at the
# first open, three short levels of four frames each, each ending with its
# entity purged, then DESERT2.
for name in SHELL.DAT DESERT2.DAT DESERT2.0 LMENU\\FONT1.PMI LMENU\\SGLOWWD.PMI LMENU\\LMENU.TXT; do
  expect_line "$log" "EE: outname \\IRONVL\\LEVELS\\$name;1"
done
got=$(sed -n 's/^EE: :\{0,1\}\(loadnig\|opened\|done reading\|Purging entity\) \(.*\)$/\1 \2/p' "$log" | head -26)
want=$(for level in LOGO VXLOGO CONTROL; do
  for f in "$level.dat" "$level.0"; do printf 'loadnig %s\nopened %s\ndone reading %s\n' "$f" "$f" "$f"; done
  echo 'Purging entity 0'
  printf 'loadnig %s\n' "$(case $level in LOGO) echo DEMO1.DAT;; VXLOGO) echo DEMO1A.DAT;; *) echo DEMO2.DAT;; esac)"
done; printf 'loadnig DESERT2.dat\nopened DESERT2.dat\n')
[ "$got" = "$want" ] || fail "the attract sequence read: $got"
grep -q '^EE: loadnig DESERT2.0$' "$log" || fail "DESERT2.0 not read"
# DESERT2's hero catalogue ("ANIM_CAT") reads every animation.
! grep -q '^EE: Anim not resolved' "$log" || fail "DESERT2's hero animations: $(grep -c '^EE: Anim not resolved' "$log") not read"
# DESERT2's level resource ("OBREX_LEVEL") loads whole: nothing is refused,
# and its collision world's surfaces are taken.
! grep -q '^EE: .*OBREX_LEVEL' "$log" || fail "DESERT2's level resource: $(grep '^EE: .*OBREX_LEVEL' "$log")"
! grep -q 'FAILED TO PROCESS COLLISION WORLD' "$log" || fail "DESERT2's collision world was not processed"
# Its physics entities come up: no fatal error.
! grep -q 'FILE: ' "$log" || fail "a fatal error: $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
# DESERT2's world behaviour ("ObrexWorld") draws its world into the render
# camera; before the level there is nothing.
[ "$(awk '/^gs: frame /{f=$3} /^EE: loadnig DESERT2.0$/{print f; exit}' "$log")" -gt 40 ] ||
  fail "DESERT2.0 read before frame 40"
got=$("$probe" "$tmp/out1/frame_000040.png" 320 20 | tr '\n' ' ')
[ "$got" = "000000 " ] || fail "frame 40 before DESERT2: $got"
# --- DESERT2 as a player sees it at frame view_frame: the hero's camera behind
# the hero, who stands at the origin facing the wall (+z). Above the
# horizon the sky dome, pale blue (blue over green over red), with the
# level's clear colour in a band between the floor's far edge and the
# dome's rim; the sun's flare high on the right (a white disc) and its
# orange ring on the other side of the centre, over the low wall; the
# transparent pane in front of the low wall tinting it blue; the hero
# small in the middle of the picture's lower half.
view=$(printf '%s/out1/frame_%06d.png' "$tmp" "$view_frame")
got=$("$probe" "$view" 320 20 10 10 630 10 320 150 | sky_blue | tr '\n' ' ')
[ "$got" = "sky sky sky sky " ] || fail "frame $view_frame: no sky dome above: $got"
got=$("$probe" "$view" 20 225 620 225 | tr '\n' ' ')
[ "$got" = "000080 000080 " ] || fail "frame $view_frame: no clear band under the dome's rim: $got"
# The disc is far whiter than the dome round it (whose red stays below
# 0xD0 there); the ring, 16 across about (208, 302), shows its orange on
# its left and right sides, its middle the floor.
got=$("$probe" "$view" 540 60 200 302 216 302 208 302 | rgb |
  awk 'NR == 1 { print ($2 >= 232 && $3 >= 248) ? "disc" : $1; next }
       NR <= 3 { print ($2 >= 240 && $2 > $3 && $3 > $4) ? "orange" : $1; next } { print $1 }' | tr '\n' ' ')
[ "$got" = "disc orange orange C8AA6E " ] || fail "frame $view_frame: the sun's flare is not as built: $got"
read -r pane wall <<<"$("$probe" "$view" 130 290 175 300 | tr '\n' ' ')"
[ "$wall" = 9F9F9F ] || fail "frame $view_frame: the low wall beside the pane is $wall"
[ $((16#${pane:4:2})) -ge $((16#${pane:0:2} + 64)) ] || fail "frame $view_frame: the pane does not tint the low wall: $pane"
# Every pixel of that middle is looked at (the hero stands small, and its
# pose changes what a sparser grid meets): 16 or more of the hero's.
middle=()
for ((y = 300; y < 448; y++)); do for ((x = 214; x < 426; x++)); do middle+=("$x" "$y"); done; done
coloured=$("$probe" "$view" "${middle[@]}" | rgb | awk '$3 > $2 + 8 || $4 > $3 + 8 { n++ } END { print n + 0 }')
[ "$coloured" -ge 16 ] || fail "frame $view_frame: the hero is not in the picture ($coloured points)"
# Once DESERT2 has loaded (its picture a few frames behind, through the
# display's buffers), the scene is drawn whole, its props still. From here
# on the pictures are the fixed camera's.
done_frame=$(ironvale_read "$log")
[ "$done_frame" -ge 0 ] || fail "DESERT2.0 not read through"
still=$(printf '%s/out4/frame_%06d.png' "$tmp" $((ready + 5)))
[ "$(grep -c "^gs: frame " "$log")" -ge $((done_frame + 150)) ] || fail "fewer than 150 frames of DESERT2"
[ $((done_frame + 100)) -le "$view_frame" ] ||
  fail "DESERT2 read at frame $done_frame, too late for the player's view at frame $view_frame"
# Its props move: the frames after it are not all the same.
scene=$(awk -v from=$((done_frame + 4)) '/^gs: frame /{if ($3 >= from) print $5}' "$log" | sort -u)
[ "$(echo "$scene" | wc -l)" -gt 1 ] || fail "DESERT2's frames do not change"
# The camera at the origin looks along +z through a 640 x 448 window of
# half-width tan 30 degrees; a point (x, y, z) shows at
# (320 (1 - x / (z tan 30)), 224 (1 - y / (z tan 30 x 448 / 640))).
# The floor (y = -2, 300 x 300 about the origin) fills the bottom in its two
# sand colours, prelit white (looked at where the HUD leaves it clear: its
# health strip and ammunition pips lie bottom left from x 40 to 200, its
# counters bottom right from x 560).
floor_points=("20 440" "230 420" "600 430" "200 310" "620 270")
for png in "$still" "$at_rest"; do
  for xy in "${floor_points[@]}"; do
    got=$("$probe" "$png" $xy)
    [ "$got" = C8AA6E ] || [ "$got" = AA8C5A ] || fail "no floor at $xy in $png: $got"
  done
done
# The box (side 2, centre (0, -1, 8); front face at z 7: x 241-399, lines
# 224-382), the animated prop in its bind pose (two boxes half a unit
# across, 1 high each, stacked upright from (-4, -2, 10): x 523-561, lines
# 224-338) and the visibility test's two boxes (half a unit across, 1 high,
# about x 3.5 and 4.5 at z 12: x 143-167 and 96-120, lines 271-318) are
# white and lit by the ambient colour light 0xFF804020 alone: white times
# (128, 64, 32) / 255.
lit=$(awk 'BEGIN { printf "%02X%02X%02X", 255 * 128 / 255 - 0.5, 255 * 64 / 255 - 0.5, 255 * 32 / 255 - 0.5 }')
box_points=("320 300" "250 235" "390 375")
for xy in "${box_points[@]}" "547 235" "547 330" "155 300" "108 300"; do
  got=$("$probe" "$still" $xy)
  [ "$got" = "$lit" ] || fail "the lit box is not at $xy: $got, not $lit"
done
# Just outside them: the wall behind (above the box seen through the glass
# pane in front of it, which the level's world behaviour draws with the
# transparent objects), and right of the skinned clump the pillar in front
# of the wall; the floor beside.
got=$("$probe" "$still" 320 215 236 235 404 235 518 235 566 235 | tr '\n' ' ')
[ "$got" = "C54545 8B8B8B 8B8B8B 8B8B8B B3B3B3 " ] || fail "the boxes spill over: $got"
# Between them and right of them the floor; left of them the step's side
# (its prelit 0x967850 through the GS's modulation), a few lines above the
# side's slanting lower edge.
read -r between left right <<<"$("$probe" "$still" 130 300 90 294 175 300 | tr '\n' ' ')"
for c in "$between" "$right"; do
  [ "$c" = C8AA6E ] || [ "$c" = AA8C5A ] || fail "the visibility test's boxes spill over: $between $left $right"
done
[ "$left" = 95774F ] || fail "the visibility test's boxes spill over the step: $left"
# The props move and the rest stays. A quarter of a second into the bend
# the prop's upper box leans 45 degrees (0.7 along it at (575, 253), its
# upright place (547, 241) the wall behind); three quarters in it leans 45
# degrees on its way back. The visibility test's right box shows in the
# first half of each second and is hidden in the second, its left box
# always shown. The box, the floor and the wall stay as they were.
for t in 0.25 0.75; do
  png=$(printf '%s/out4/frame_%06d.png' "$tmp" "$(shown "$t")")
  read -r upright leaning lower left right <<<"$("$probe" "$png" 547 241 575 253 547 330 155 300 108 300 | tr '\n' ' ')"
  [ "$upright $leaning $lower $left" = "8B8B8B $lit $lit $lit" ] ||
    fail "$t s into the bend: the prop's upright, leaning and lower points and the left box: $upright $leaning $lower $left"
  if [ "$t" = 0.25 ]; then
    [ "$right" = "$lit" ] || fail "$t s: the visibility test's right box is not shown: $right"
  else
    [ "$right" = C8AA6E ] || [ "$right" = AA8C5A ] || fail "$t s: the visibility test's right box is not hidden: $right"
  fi
  for xy in "${box_points[@]}" "320 215" "10 10"; do
    [ "$("$probe" "$png" $xy)" = "$("$probe" "$still" $xy)" ] || fail "$t s: the scene changed at $xy"
  done
  for xy in "${floor_points[@]}"; do
    got=$("$probe" "$png" $xy)
    [ "$got" = C8AA6E ] || [ "$got" = AA8C5A ] || fail "$t s: no floor at $xy: $got"
  done
done
# 125 frames after DESERT2 is read the physics' two crates are at rest,
# lit like the box: the one with a collision proxy standing on the floor
# about (6, -1, 26) (x 165-209, lines 224-268), and the one dropped from 20
# above the floor at (-12, 19, 55), on the floor (x 433-453, lines
# 224-244); round them the wall and the floor.
got=$("$probe" "$at_rest" 190 250 443 234 | tr '\n' ' ')
[ "$got" = "$lit $lit " ] || fail "the crates are not at rest where they belong: $got, not $lit"
got=$("$probe" "$at_rest" 190 220 160 250 443 215 425 234 460 234 443 250 | tr '\n' ' ')
[ "$got" = "8B8B8B C8AA6E 8B8B8B 8B8B8B 8B8B8B AA8C5A " ] || fail "the crates spill over: $got"
# The rest of the world, each piece in its prelit colour through the GS's
# modulation (0x8C shows as 0x8B): the wall (x from -30 to 30, 22 high,
# near face at z 60: x 43-597, lines 39-242) with the backdrop above it and
# beyond its left end; the low wall in front of it (11 high, near face at z
# 35 from x 12: up to x 145, from line 82); the step (2 high, near face at
# z 14 from x 6: lines 224-303, up to x 154 with its side); the pillar
# (radius 2 about (-24, 50): x 564-608) with the backdrop beyond it. (The
# backdrop above the wall is looked at left of the HUD's countdown.)
got=$("$probe" "$at_rest" 320 45 250 33 48 60 38 60 60 75 60 90 40 260 120 250 586 100 625 100 |
  tr '\n' ' ')
[ "$got" = "8B8B8B 000080 8B8B8B 000080 8B8B8B 9F9F9F 95774F 95774F B3B3B3 000080 " ] ||
  fail "DESERT2's world is not as built: $got"
[ "$(frame_hashes "$tmp/out1/session.log")" = "$(frame_hashes "$tmp/out2/session.log")" ] || fail "two runs differ"
cmp -s "$tmp/out1/sound.wav" "$tmp/out2/sound.wav" || fail "two runs' sound differs"

# DESERT2's music, a two-second 440 Hz stream the IOP loops: none before the
# level has loaded, then the tone, and still the tone more than five seconds
# on. Frames are 1001/60000 s each. The animated prop's creak (1,000 Hz,
# 0.3 s) plays from 0.5 s into each second of its bend, whose time starts
# two frames after R: the music is measured between the creaks, the first
# time after the HUD's early sounds (the objective's typing, the weapon
# panel's slide to 1.2 s).
loaded=$(awk '/^gs: frame /{f=$3} /^EE: loadnig DESERT2.0$/{print f; exit}' "$log")
bend() { seconds "$ready" "$(awk -v t="$1" 'BEGIN { printf "%.4f", t + 2 * 1001 / 60000 }')"; }
tone() { "$tone_probe" "$tmp/out1/sound.wav" "$(bend "$1")" "$(bend "$2")" "${3:-440}"; }
read -r rms0 share0 <<<"$("$tone_probe" "$tmp/out1/sound.wav" "$(seconds "$loaded" -100)" "$(seconds "$loaded" 0)" 440)"
read -r rms1 share1 <<<"$(tone 1.25 1.45)"
read -r rms5 share5 <<<"$(tone 5.9 6.45)"
# The creak in its windows, the first and past five seconds.
for k in 0 5; do
  read -r rms share <<<"$(tone $((k)).55 $((k)).75 1000)"
  awk -v r="${rms:-0}" -v s="${share:-0}" 'BEGIN { exit !(r >= 1000 && s >= 0.5) }' ||
    fail "no creak $k.55 s to $k.75 s into the bend (level ${rms:-none}, share of 1,000 Hz ${share:-none})"
done
awk -v r="${rms0:-1e9}" -v s="${share0:-1}" 'BEGIN { exit !(r < 50 || s < 0.1) }' ||
  fail "440 Hz before DESERT2 loaded at frame $loaded (level $rms0, share $share0)"
awk -v r="${rms1:-0}" -v s="${share1:-0}" 'BEGIN { exit !(r >= 300 && s >= 0.5) }' ||
  fail "no music once DESERT2 loaded (level $rms1, share of 440 Hz $share1)"
awk -v r="${rms5:-0}" -v s="${share5:-0}" 'BEGIN { exit !(r >= 300 && s >= 0.5) }' ||
  fail "the music did not loop past five seconds (level $rms5, share of 440 Hz $share5)"
# The sample disc's loudness: music at about -20 dBFS RMS between the
# creaks of four seconds, nothing clipped anywhere in the session's sound.
for k in 1 2 3 4; do
  read -r _ music_db _ <<<"$("$tone_probe" "$tmp/out1/sound.wav" "$(bend "$k.9")" "$(bend "$((k + 1)).45")" level)"
  awk -v m="${music_db:--999}" 'BEGIN { exit !(m >= -23 && m <= -17) }' ||
    fail "DESERT2's music at ${music_db:-none} dBFS RMS from $k.9 s, not about -20"
done
read -r peak_db _ clipped <<<"$("$tone_probe" "$tmp/out1/sound.wav" 0 600 level)"
[ "${clipped:-1}" -eq 0 ] && awk -v p="${peak_db:-0}" 'BEGIN { exit !(p < -1) }' ||
  fail "the sound peaks at ${peak_db:-none} dBFS with ${clipped:-?} samples clipped"

# The movie is not on this disc: the player says so and the road goes on.
log="$tmp/out1/session.log"
expect_line "$log" "EE: Can't open file cdrom:\\MOVIES\\STARTM3.PSS;1"
expect_line "$log" 'EE: ShowMovie: -1'

# --- The intro movie on a disc that has it: LOGO plays it to its end (no
# input), its picture centred on the screen with the red square crossing
# it, then the attract sequence goes on to DESERT2.
wait "$movie_run"
log="$tmp/outmovie/session.log"
expect_line "$log" 'EE: ShowMovie: 0'
shown=$(frame_of_line "$log" 'EE: ShowMovie: 0')
desert_movie=$(frame_of_line "$log" 'EE: loadnig DESERT2.0')
logo_movie=$(frame_of_line "$log" 'EE: done reading LOGO.0')
# Four seconds of pictures (240 fields) after LOGO, DESERT2 after them.
[ "$shown" -ge $((logo_movie + 240)) ] && [ "$desert_movie" -gt "$shown" ] ||
  fail "movie: LOGO read at $logo_movie, the movie ended at $shown, DESERT2 read at $desert_movie"
red=0
for x in $(seq 164 8 476); do
  c=$("$probe" "$tmp/outmovie/frame_000200.png" "$x" 240)
  [ $((16#${c:0:2})) -ge 160 ] && [ $((16#${c:2:2})) -lt 80 ] && red=$((red + 1))
done
[ "$red" -ge 2 ] || fail "movie: no red square on its line at frame 200 ($red points)"

# --- The exit flag set before the loop: no frame runs, reason 0. (Its
# session and the next one's play at once.)
disc flag ironvale_exit_flag_probe
disc quit ironvale_exit_quit_probe
"$ps2run" --disc "$tmp/flag" --out "$tmp/outflag" --frames 600 >/dev/null 2>&1 &
"$ps2run" --disc "$tmp/quit" --out "$tmp/outquit" --frames 600 >/dev/null 2>&1 &
wait
log="$tmp/outflag/session.log"
expect_line "$log" 'EE: l8r...'
expect_line "$log" 'session: sceDemoEnd: exit reason 0, back to cdrom0:\PORTAL\PORTAL.ELF;1'
grep -q 'exit probe: frame' "$log" && fail "a frame ran"
# The menu gets its path, then the demo's vector: entry 9 at place 10.
vec=$(sed -n 's/^session: args: "cdrom0:\\\\PORTAL\\\\PORTAL.ELF;1" //p' "$log")
[ "$(echo "$vec" | awk '{print $10}')" = '"0"' ] || fail "argument 9 of the vector: $vec"

# --- Time-out then quit in one frame: reason 3.
log="$tmp/outquit/session.log"
expect_line "$log" 'session: sceDemoEnd: exit reason 3, back to cdrom0:\PORTAL\PORTAL.ELF;1'
[ "$(grep -c 'exit probe: frame' "$log")" = 1 ] && expect_line "$log" 'EE: exit probe: frame 1 drawn' ||
  fail "not one frame drawn before the exit"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale end to end: all passed (DESERT2 at frame $loaded; music level $rms1, then $rms5 past five seconds)"
