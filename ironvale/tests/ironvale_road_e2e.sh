#!/usr/bin/env bash
# ironvale's whole road on the sample disc, played twice (in parallel) from
# PORTAL's boot with the checked-in controller script road_pad.txt: the
# menu launches ironvale, the title's START GAME reads DESERT2, the hero
# walks it: the pickups, the pane before the stone wall, the courtyard's
# guard (shot dead, his rifle taken, then the health pack), the low wall's
# cover (crouched, popped up over it, a shot), the stone wall's standing
# cover (poked out round its end, a shot), the building's door and the
# second soldier inside, who kills him; the level restarts at the
# door's checkpoint, the hero kills the second soldier and walks to the
# gate, END fades and hands back, and PORTAL shows ironvale's return
# picture. The log, the frames, the sounds and the card folder are
# checked; the two plays must agree. Prints host seconds per emulated second
# for the whole road and for each stage (menu, movie, DESERT2, END).
# Then checkpoint 3's restart: DESERT2.3 read as the level's start by
# ironvale_hero_probe puts the hero before the door, whose box wakes the
# soldier still to come; the standing cover at the stone wall from DESERT2's
# start, read by the same probe.
# usage: ironvale_road_e2e.sh PS2RUN DISC PIXEL_PROBE TONE_PROBE PAD MKDISC LEVELDIR
set -u
ps2run=$1
disc=$2
probe=$3
tone_probe=$4
pad=$5
mkdisc=$6
levels=$7
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

# Frames checked (see road_pad.txt): the movie under the title's first bars,
# the title's "PRESS START BUTTON", DESERT2 before the road, the pane whole,
# the second shot's muzzle flash (and the frame before) and its tracer,
# the pane broken and its shards fallen, paused twice, the guard at his first two
# patrol points, his first hit on the hero, the guard lying dead, the
# hero's shot round the stone wall's end, the hero's health gone inside
# the building, the picture off as he dies, the
# hero back at the door, END's fade in, its middle and its fade
# out, and PORTAL's return picture.
kMovie=1900 kTitle=2005 kLevel=2248 kPane=2378 kShot=2424 kTracer=2425 kBroken=2462 kPaused=2493 kPausedLater=2513
kGuardG1=2633 kGuardG2=2708 kGuardHit=2823 kGuardDown=2858 kFlash=3192 kStand=3415 kDying=4029 kOff=4070 kBack=4121
kEndIn=4539 kEndMiddle=4602 kEndOut=5102 kReturn=5222
frames=5227
pngs="$kMovie,$kTitle,$kLevel,$kPane,$((kShot - 1)),$kShot,$kTracer,$kBroken,$kPaused,$kPausedLater,$kGuardG1,$kGuardG2,$kGuardHit,$kGuardDown,$((kFlash - 5)),$kFlash,$((kFlash + 3)),$((kStand - 5)),$kStand,$((kStand + 3)),$kDying,$kOff,$kBack,$kEndIn,$kEndMiddle,$kEndOut,$kReturn"

# Each play's standard output, every line stamped with the host's clock
# (the log is written and flushed line by line).
play() {
  "$ps2run" --disc "$disc" --out "$tmp/run$1" --frames "$frames" --png "$pngs" --pad "$pad" 2>&1 |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$tmp/stamped$1"
}
started=$EPOCHREALTIME
play 0 &
play 1 &
wait

for run in 0 1; do
  log="$tmp/run$run/session.log"
  [ -f "$log" ] || { fail "no session log (play $run)"; continue; }
  ! grep -q 'FILE: ' "$log" || fail "a fatal error (play $run): $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
done
log="$tmp/run0/session.log"
[ -f "$log" ] || { echo "$failures failures"; exit 1; }
png() { printf '%s/run0/frame_%06d.png' "$tmp" "$1"; }
# The points of a grid over a rectangle: X0 Y0 X1 Y1 STEP.
grid() { for ((y = $2; y < $4; y += $5)); do for ((x = $1; x < $3; x += $5)); do echo "$x $y"; done; done; }
# count FILTER FRAME X0 Y0 X1 Y1 STEP: how many grid points FILTER names.
count() {
  local filter=$1 frame=$2
  shift 2
  count_in "$(png "$frame")" "$filter" "$@"
}
# count_in PNG FILTER X0 Y0 X1 Y1 STEP: the same in any picture.
count_in() {
  local picture=$1 filter=$2
  shift 2
  "$probe" "$picture" $(grid "$@") | rgb | awk "$filter { n++ } END { print n + 0 }"
}
white='$2 >= 200 && $3 >= 200 && $4 >= 200'
red='$2 >= 160 && $3 <= 90 && $4 <= 90'
# A muzzle's flash: yellow-white.
muzzle='$2 >= 220 && $3 >= 190 && $4 < 180'
# flash_once COUNTER FRAME MIN: COUNTER (muzzle points of a frame's
# picture) finds MIN or more at FRAME and none 5 frames before nor 3
# after; else says what it found (status 1).
flash_once() {
  local before at after
  before=$("$1" $(($2 - 5))) at=$("$1" "$2") after=$("$1" $(($2 + 3)))
  [ "$at" -ge "$3" ] && [ "$before" = 0 ] && [ "$after" = 0 ] || { echo "$before, $at, $after bright points"; return 1; }
}
# The mean brightness of a frame.
luma() { "$probe" "$(png "$1")" $(grid 0 0 640 448 16) | rgb | awk '{ s += $2 + $3 + $4 } END { print int(s / NR / 3) }'; }
# The frame of a log line (exact), and of the first line holding a text.
at() { frame_of_line "$log" "$1"; }
after() { awk -v from="$1" -v want="$2" '/^gs: frame /{f=$3; next} f >= from && index($0, want) {print f; exit}' "$log"; }

# --- PORTAL: the legal screens, the intro and the menu; Cross on ironvale.
launched=$(at 'session: LoadExecPS2 cdrom0:\IRONVL\IRONVL.ELF;1 argc=10')
[ "$launched" -ge 1400 ] || fail "PORTAL never launched ironvale ($launched)"
# (ironvale's first frame, which its sound file starts with.)
started2=$(sed -n 's/^session: start 2: cdrom0:\\IRONVL\\IRONVL.ELF;1 argc=11 (frame \([0-9]*\),.*/\1/p' "$log")
[ -n "$started2" ] || { fail "ironvale never started"; started2=-1; }

# --- ironvale: the modules, LOGO's movie with its red square, the title's
# "PRESS START BUTTON", and START GAME ending the movie ("ShowMovie: 2") and
# reading DESERT2.
for m in SIO2MAN PADMAN LIBSD SDRDRV VXA; do
  grep -qF "sif: module $m (cdrom0:\\IRONVL\\$m.IRX;1) loaded" "$tmp/stamped0" || fail "ironvale's $m not loaded"
done
[ "$(count "$red" "$kMovie" 0 0 640 448 4)" -ge 40 ] || fail "no red square in the movie at frame $kMovie"
# The prompt's letters across line 322 from x 175 to 445; the title's bars
# show no text there before it.
[ "$(count "$white" "$kTitle" 175 322 445 323 1)" -ge 20 ] || fail "no PRESS START BUTTON at frame $kTitle"
[ "$(count "$white" "$kMovie" 175 322 445 323 1)" -lt 5 ] || fail "text on the prompt's line before the prompt"
chosen=$(at 'EE: ShowMovie: 2')
[ "$chosen" -ge 2030 ] || fail "START GAME did not end the movie ($chosen)"
read2=$(at 'EE: loadnig DESERT2.dat')
read0=$(at 'EE: loadnig DESERT2.0')
L=$(at 'EE: done reading DESERT2.0')
[ "$read2" -gt "$chosen" ] && [ "$read0" -gt "$read2" ] || fail "DESERT2.dat ($read2) and DESERT2.0 ($read0) not read after START GAME ($chosen)"
[ "$L" -ge 0 ] && [ "$L" -le 2233 ] || fail "DESERT2.0 read through at frame $L, not 25 frames before the road at 2258"
[ "$(grep -c '^EE: loadnig DESERT2.0$' "$log")" = 1 ] || fail "DESERT2.0 read more than once"

# --- DESERT2 comes up: the health strip whole, ten pips, the countdown, the
# first objective typed with its beeps (5,000 Hz), and the weapon panel slid
# in by the pane (its frame's grey left edge at x 481).
strip() { "$probe" "$(png "$1")" 60 399 120 399 150 399 | rgb | awk "$white"' { n++ } END { print n + 0 }'; }
pips() { "$probe" "$(png "$1")" 46 418 62 418 78 418 94 418 110 418 126 418 142 418 158 418 174 418 190 418 | rgb |
  awk "$white"' { n++ } END { print n + 0 }'; }
[ "$(strip "$kLevel")" = 3 ] || fail "the health strip not whole at frame $kLevel"
[ "$(pips "$kLevel")" = 10 ] || fail "$(pips "$kLevel") pips at frame $kLevel, not 10"
"$probe" "$(png "$kPane")" 481 60 | rgb | awk '{ exit !($2 > 60 && $2 == $3 && $3 == $4) }' || fail "no weapon panel at frame $kPane"
[ "$(count "$white" "$kLevel" 270 20 400 36 2)" -ge 20 ] || fail "no countdown at frame $kLevel"
[ "$(count "$white" "$kLevel" 40 72 220 86 2)" -ge 10 ] || fail "no objective at frame $kLevel"
wav="$tmp/run0/sound-2.wav"
# tone HZ FROM TO: the share of HZ in ironvale's sound over frames FROM to TO.
tone() { tone_share "$tone_probe" "$wav" "$1" $(($2 - started2)) $(($3 - started2)); }
heard() { awk -v s="$(tone "$@")" 'BEGIN { exit !(s >= 0.01) }'; }
heard 5000 "$L" $((L + 28)) || fail "no typing beeps as the objective comes up"

# --- Back over the pickups: the ammunition's "PickUpitem" (5,500 Hz) as the
# hero reaches it, the health pack's "PickUpHealth" (6,500 Hz) never (his
# health is full).
heard 5500 2283 2308 || fail "no PickUpitem for the ammunition"
heard 6500 2258 2338 && fail "PickUpHealth for a hero at full health"

# --- Three shots at the pane before the stone wall: each shakes the pad,
# the pips go down, the pane's red breaks and its shards lie at its foot.
shots=$(awk '/^PAD: frame/ && $3 >= 2388 && $3 < 2468 && $10 == 100' "$log" | wc -l)
[ "$shots" = 3 ] || fail "$shots shots felt on the pad, not 3"
[ "$(pips "$kBroken")" -lt 10 ] || fail "no pip gone after the shots"
whole=$(count "$red" "$kPane" 200 230 360 380 4)
broken=$(count "$red" "$kBroken" 200 230 360 380 4)
[ "$whole" -ge 800 ] && [ "$broken" -le $((whole * 2 / 3)) ] || fail "the pane not broken: $whole red points, then $broken"
# (Below the pane's foot, y 388 on: no red while it stands.)
[ "$(count "$red" "$kPane" 180 388 380 400 2)" -lt 5 ] || fail "red below the standing pane"
[ "$(count "$red" "$kBroken" 180 388 380 400 2)" -ge 40 ] || fail "no shards at the pane's foot"
# Each shot clicks (the rifle's "Rifle Shot", 8,000 Hz), and nothing clicks
# before them. The second, through the broken pane, lights the hero with
# its muzzle's flash (yellow-white, none the frame before); the next frame
# its tracer (white to yellow) reaches the wall, and the hole it leaves in
# the stone stays dark (through the pane's shards) while the game is paused.
for shot in 2388 2418 2448; do
  heard 8000 "$shot" $((shot + 12)) || fail "no click for the shot at frame $shot"
done
heard 8000 2258 2386 && fail "a click before the first shot"
flashed=$(count "$muzzle" "$kShot" 200 300 360 445 1)
[ "$flashed" -ge 100 ] && [ "$(count "$muzzle" $((kShot - 1)) 200 300 360 445 1)" = 0 ] ||
  fail "no muzzle flash for the second shot at frame $kShot ($flashed bright points)"
tracer='$2 >= 200 && $3 >= 150 && $4 < 140'
[ "$(count "$tracer" "$kTracer" 240 300 320 370 1)" -ge 8 ] && [ "$(count "$tracer" $((kShot - 1)) 240 300 320 370 1)" = 0 ] ||
  fail "no tracer to the wall at frame $kTracer"
hole='$2 < 110 && $3 < 16 && $4 < 16'
[ "$(count "$hole" "$kPaused" 200 300 360 388 1)" -ge 8 ] && [ "$(count "$hole" "$kPane" 200 300 360 388 1)" = 0 ] ||
  fail "no hole in the stone wall at frame $kPaused"

# --- Start pauses: the menu's selected line drawn, the countdown and the
# world still; Start resumes and the countdown runs on.
[ "$(count "$white" "$kPaused" 186 238 300 239 6)" -ge 4 ] || fail "no pause menu at frame $kPaused"
still() { "$probe" "$(png "$1")" $(for x in $(seq 270 3 400); do echo "$x 27"; done) 40 330 600 330 | tr '\n' ' '; }
[ "$(still "$kPaused")" = "$(still "$kPausedLater")" ] || fail "the world moves while paused"
[ "$(still "$kPane")" != "$(still "$kBroken")" ] || fail "the countdown stands still while running"

# --- The grenade thrown at 2538 bursts about 2.2 s later: the pad rumbles.
rumble=$(awk '/^PAD: frame/ && $3 >= 2608 && $3 < 2728 && $9 + $10 > 0 { print $3; exit }' "$log")
[ -n "$rumble" ] || fail "no rumble from the grenade's burst"

# --- The courtyard: the guard (red and green) ahead, first at G1, then
# smaller at G2 further off (his feet higher on the screen); he turns and
# fires, and his first hit shortens the health strip. The hero's shot (its
# rumble at 2808) kills him: "Enemy Death" (2,100 or 2,200 Hz, quiet from
# 37 away, none before), and he lies flat: none of his red above row 300,
# where he stood, as the hero comes up to him. The hero runs over his rifle
# ("PickUpWeapon", 7,000 Hz) and back over the health pack, now taken
# ("PickUpHealth", 6,500 Hz).
feet() {
  "$probe" "$(png "$1")" $(grid 300 200 420 380 2) | rgb |
    awk -v y0=200 '$2 >= 100 && $3 <= 40 && $4 <= 40 { n++; y = y0 + int((NR - 1) / 60) * 2; if (y > low) low = y }
      END { print n + 0, low + 0 }'
}
read -r n1 low1 <<<"$(feet "$kGuardG1")"
read -r n2 low2 <<<"$(feet "$kGuardG2")"
[ "$n1" -ge 40 ] && [ "$n2" -ge 20 ] && [ "$low1" -ge $((low2 + 20)) ] ||
  fail "the guard not seen at two patrol points: $n1 red points to row $low1 at $kGuardG1, $n2 to row $low2 at $kGuardG2"
g=$(strip "$kGuardHit")
[ "$g" -gt 0 ] && [ "$g" -lt 3 ] || fail "the guard's fire did not shorten the health strip by frame $kGuardHit ($g)"
[ -n "$(awk '/^PAD: frame/ && $3 >= 2808 && $3 < 2814 && $10 == 100' "$log")" ] || fail "the hero's shot at the guard not felt"
# died FROM TO: "Enemy Death" heard from FROM to TO and not in the 40 frames
# before.
died() {
  awk -v a="$(tone 2100 "$1" "$2")" -v b="$(tone 2200 "$1" "$2")" -v c="$(tone 2100 $(($1 - 40)) "$1")" \
    -v d="$(tone 2200 $(($1 - 40)) "$1")" 'BEGIN { exit !(a + b >= 0.001 && c + d < 0.001) }'
}
died 2808 2848 || fail "no \"Enemy Death\" as the guard is shot"
reds() { "$probe" "$(png "$1")" $(grid 240 "$2" 400 "$3" 2) | rgb | awk '$2 >= 100 && $3 <= 40 && $4 <= 40 { n++ } END { print n + 0 }'; }
[ "$(reds "$kGuardHit" 200 300)" -ge 40 ] || fail "the guard not standing at frame $kGuardHit"
[ "$(reds "$kGuardDown" 200 300)" = 0 ] && [ "$(reds "$kGuardDown" 300 420)" -ge 20 ] ||
  fail "the guard not lying flat at frame $kGuardDown: $(reds "$kGuardDown" 200 300) red points high, $(reds "$kGuardDown" 300 420) low"
heard 7000 2868 2898 || fail "no PickUpWeapon for the guard's rifle"
heard 6500 3013 3038 || fail "no PickUpHealth as the hurt hero walks over the health pack"

# --- The low wall: crouched in its cover, the hero pops up and fires over
# it: the shot felt on the pad and heard, the muzzle's flash (yellow-white)
# about him four frames on, and none just before or after.
[ -n "$(awk '/^PAD: frame/ && $3 >= 3184 && $3 < 3192 && $10 == 100' "$log")" ] || fail "the shot from the low wall's cover not felt"
heard 8000 3183 3195 || fail "no click for the shot from the low wall's cover"
low_wall_flash() { count "$muzzle" "$1" 240 380 300 445 1; }
why=$(flash_once low_wall_flash "$kFlash" 8) || fail "no muzzle flash from the low wall: $why"

# --- The stone wall: in its standing cover the hero slides to its end,
# pokes out round it and fires: the shot felt and heard (quieter here, by
# the courtyard's dust storm; nothing clicks while he takes the cover), the
# muzzle's flash by him, none just before or after.
[ -n "$(awk '/^PAD: frame/ && $3 >= 3408 && $3 < 3415 && $10 == 100' "$log")" ] || fail "the shot round the stone wall's end not felt"
awk -v a="$(tone 8000 3406 3416)" -v b="$(tone 8000 3300 3400)" 'BEGIN { exit !(a >= 0.004 && b < 0.001) }' ||
  fail "no click for the shot round the stone wall's end"
wall_end_flash() { count "$muzzle" "$1" 400 360 640 448 1; }
why=$(flash_once wall_end_flash "$kStand" 20) || fail "no muzzle flash round the stone wall's end: $why"

# --- Through the door ("Checkpoint3") into the building, where the second
# soldier's fire takes the hero's health; he dies, the picture goes off,
# and the level restarts at the checkpoint (DESERT2.3, not DESERT2.0 again)
# with the hero at the door, his health whole, the pane whole again.
[ "$(strip "$kDying")" = 0 ] || fail "the hero's health not gone at frame $kDying"
[ "$(luma "$kOff")" -le 2 ] || fail "the picture not off at frame $kOff as the hero dies"
restarted=$(at 'EE: loadnig DESERT2.3')
[ "$restarted" -gt "$kOff" ] && [ "$restarted" -le $((kBack - 20)) ] ||
  fail "DESERT2.3 read at frame $restarted, not after the picture went off ($kOff)"
[ "$(grep -c '^EE: loadnig DESERT2.3$' "$log")" = 1 ] || fail "DESERT2.3 read more than once"
[ "$(strip "$kBack")" = 3 ] || fail "the health strip not whole after the restart (frame $kBack)"
[ "$(count "$red" "$kBack" 280 210 400 320 4)" -ge 500 ] || fail "the hero not facing the whole pane from the door at frame $kBack"

# --- After the restart the hero's shot over the low wall (its rumble at
# 4236) kills the second soldier ("Enemy Death"), and he walks on to the
# gate.
[ -n "$(awk '/^PAD: frame/ && $3 >= 4234 && $3 < 4240 && $10 == 100' "$log")" ] || fail "the hero's shot at the second soldier not felt"
died 4234 4274 || fail "no \"Enemy Death\" as the second soldier is shot"

# --- The gate: END read about 3 s after the hero reaches it (from 4305),
# its fade in and out, "l8r..." and the hand-back with the end of the level.
ended=$(at 'EE: loadnig END.dat')
[ "$ended" -ge 4403 ] && [ "$ended" -le 4553 ] || fail "END.dat read at frame $ended, not about 3 s after the gate"
[ "$(at 'EE: loadnig END.0')" -ge "$ended" ] || fail "END.0 not read"
[ "$(luma "$kEndIn")" -lt "$(luma "$kEndMiddle")" ] || fail "END does not fade in"
[ "$(luma "$kEndOut")" -lt "$(luma "$kEndMiddle")" ] || fail "END does not fade out"
bye=$(after "$ended" 'EE: l8r...')
demo_end=$(at 'session: sceDemoEnd: exit reason 4, back to cdrom0:\PORTAL\PORTAL.ELF;1')
[ -n "$bye" ] && [ "$demo_end" -ge "$bye" ] || fail "no l8r... ($bye) before the hand-back ($demo_end)"
[ "$(grep -c 'sceDemoEnd' "$log")" = 1 ] || fail "more than one hand-back"

# --- PORTAL again with the return vector (argc 12, argv[11] "0") and
# ironvale's return picture: its blue, its white words.
grep -q '^session: start 3: cdrom0:\\PORTAL\\PORTAL.ELF;1 argc=12 ' "$log" || fail "PORTAL not restarted with 12 arguments"
grep -q '^session: args: .* "4" "0"$' "$log" || fail "PORTAL's return arguments: $(grep '^session: args' "$log" | tail -1)"
[ "$(count '$4 > $2 + 30 && $4 >= 90' "$kReturn" 0 0 640 448 16)" -ge 600 ] || fail "no return picture's blue at frame $kReturn"
[ "$(count '$2 >= 180 && $3 >= 180 && $4 >= 180' "$kReturn" 0 150 640 380 4)" -ge 60 ] || fail "no return picture's words at frame $kReturn"

# --- Nothing on the card; the two plays alike.
for run in 0 1; do
  [ -z "$(find "$tmp/run$run/card0" -type f 2>/dev/null)" ] || fail "files on the card (play $run): $(find "$tmp/run$run/card0" -type f | head -3)"
done
[ "$(frame_hashes "$log" | wc -l)" = "$frames" ] || fail "$(frame_hashes "$log" | wc -l) frames, not $frames"
cmp -s <(frame_hashes "$log") <(frame_hashes "$tmp/run1/session.log") ||
  fail "the two plays draw different frames: $(diff <(frame_hashes "$log") <(frame_hashes "$tmp/run1/session.log") | head -2 | tr '\n' ' ')"
for w in sound.wav sound-2.wav sound-3.wav; do
  [ -s "$tmp/run0/$w" ] || fail "no $w"
  cmp -s "$tmp/run0/$w" "$tmp/run1/$w" || fail "the two plays sound different ($w)"
done

# --- Host seconds per emulated second (two plays at once on two cores):
# the whole road, then each stage between the lines that bound it.
stamp() { awk -v want="$1" 'index($0, want) { print $1; exit }' "$tmp/stamped0"; }
rate() {
  awk -v name="$1" -v h0="$2" -v h1="$3" -v f0="$4" -v f1="$5" 'BEGIN {
    if (h0 == "" || h1 == "" || f1 <= f0) { printf "road speed: %s: not measured\n", name; exit }
    printf "road speed: %-8s %6.3f host s per emulated s (%d frames)\n", name, (h1 - h0) / ((f1 - f0) * 1001 / 60000), f1 - f0 }'
}
last=$(tail -1 "$tmp/stamped0" | cut -d' ' -f1)
rate "whole" "$started" "$last" 0 "$frames"
rate "menu" "$started" "$(stamp 'session: start 2:')" 0 "$started2"
rate "movie" "$(stamp 'session: start 2:')" "$(stamp 'EE: loadnig DESERT2.dat')" "$started2" "$read2"
rate "DESERT2" "$(stamp 'EE: loadnig DESERT2.dat')" "$(stamp 'EE: loadnig END.dat')" "$read2" "$ended"
rate "END" "$(stamp 'EE: loadnig END.dat')" "$(stamp 'session: sceDemoEnd:')" "$ended" "$demo_end"

# --- Checkpoint 3's restart (DESERT2.3) in DESERT2.0's place (two probe
# plays side by side): the hero
# before the door (2, 8) with his health full and no soldier about; walked
# right through the door's box to x 90, the building's soldier wakes (the
# probe lists the soldiers it draws); the courtyard's guard, before the
# door, sleeps on. The second soldier fights from his cover behind the low
# wall: standing when woken, then crouched there (his head some 4 lower),
# holding the cover, and risen over the wall (the crouch cover's poke
# animations, his head higher than standing) to look and fire; his first
# shot, from the cover, kills the hero.
mkdir -p "$tmp/restart"
cp "$levels/DESERT2.dat" "$tmp/restart/DESERT2.dat"
cp "$levels/DESERT2.3" "$tmp/restart/DESERT2.0"
ironvale_disc "$tmp/restart_disc" ironvale_hero_probe "$levels" "$tmp/restart"
D=$ironvale_pad_start
printf '%d 0 lx=0\n%d 0 lx=128\n' "$D" $((D + 80)) >"$tmp/restart.pad"
# Beside it, the road's way to the low wall's cover from the door, as the
# probe sees it: forward, right past the wall's end, forward again; L1
# with the stick forward, the stick forward again, R1.
cat >"$tmp/cover.pad" <<EOF
$D 0 ly=0
$((D + 11)) 0 ly=128
$((D + 13)) 0 lx=0
$((D + 36)) 0 lx=128
$((D + 38)) 0 ly=0
$((D + 44)) 0 ly=128
$((D + 56)) 0 +l1
$((D + 56)) 0 ly=0
$((D + 86)) 0 ly=128
$((D + 106)) 0 ly=0
$((D + 141)) 0 +r1
$((D + 145)) 0 -r1
EOF
# And the standing cover at the stone wall from DESERT2's start, as the
# probe sees it: forward to the pane, right (+x) past it, forward to the
# wall; L1 held takes the cover, the stick (+x) slides him along the wall
# to its end and, held there, pokes him out round it; R1 fires.
ironvale_disc "$tmp/stand_disc" ironvale_hero_probe "$levels" ""
cat >"$tmp/stand.pad" <<EOF
$D 0 ly=0
$((D + 48)) 0 ly=128
$((D + 48)) 0 lx=0
$((D + 60)) 0 lx=128
$((D + 60)) 0 ly=0
$((D + 72)) 0 +l1
$((D + 78)) 0 ly=128
$((D + 82)) 0 lx=0
$((D + 215)) 0 +r1
$((D + 219)) 0 -r1
EOF
kStandFlash=$((D + 221))
"$ps2run" --disc "$tmp/restart_disc" --out "$tmp/restart_out" --frames $((D + 220)) --pad "$tmp/restart.pad" >/dev/null 2>&1 &
"$ps2run" --disc "$tmp/restart_disc" --out "$tmp/cover_out" --frames $((D + 160)) --pad "$tmp/cover.pad" >/dev/null 2>&1 &
"$ps2run" --disc "$tmp/stand_disc" --out "$tmp/stand_out" --frames $((D + 230)) --pad "$tmp/stand.pad" \
  --png $((kStandFlash - 5)),$kStandFlash,$((kStandFlash + 3)) >/dev/null 2>&1 &
wait
# The stone wall: the standing cover taken (state 6, "StandCoverActivated")
# at its face (z 60, the hero 3 before it), the poke round its end offered
# and taken ("StandCoverPokeLeftAvailable", "...Activated") and its shot
# ("StandCoverPokeLeftFired"), in that order; the shot heard (8,000 Hz)
# and its muzzle's flash seen, none the frames before and after.
slog="$tmp/stand_out/session.log"
stood=$(awk '/^gs: frame /{f=$3} /^EE: hero: frame / && $6 == 6 && $12 > 56 && $12 < 58 { print f; exit }' "$slog")
events=$(grep -oE 'hero event: StandCover(Activated|PokeLeftAvailable|PokeLeftActivated|PokeLeftFired)$' "$slog" |
  cut -d' ' -f3 | uniq | tr '\n' ' ')
at_end=$(awk '/^EE: hero: frame / && $6 == 6 { x = $10 } END { print x + 0 }' "$slog")
[ -n "$stood" ] && [ "$events" = "StandCoverActivated StandCoverPokeLeftAvailable StandCoverPokeLeftActivated StandCoverPokeLeftFired " ] &&
  awk -v x="$at_end" 'BEGIN { exit !(x > 25 && x < 30) }' ||
  fail "the stone wall's cover: at its face at ${stood:-never}, at x $at_end at the end, events: $events"
probe_flash() { count_in "$tmp/stand_out/$(printf 'frame_%06d.png' "$1")" "$muzzle" 400 340 560 448 1; }
why=$(flash_once probe_flash "$kStandFlash" 8) || fail "no muzzle flash round the wall's end in the probe play: $why"
awk -v a="$(tone_share "$tone_probe" "$tmp/stand_out/sound.wav" 8000 $((D + 214)) $((D + 226)))" \
  -v b="$(tone_share "$tone_probe" "$tmp/stand_out/sound.wav" 8000 $((D + 100)) $((D + 212)))" 'BEGIN { exit !(a >= 0.01 && b < 0.01) }' ||
  fail "the shot round the wall's end not heard"
# The low wall: the crouch cover taken (state 8, "CrouchCoverActivated"),
# the pop-up over it (state 9, "CrouchCoverPopUpActivated") and its shot
# ("CrouchCoverPopUpFired"), in that order, the hero behind the wall's
# near face (z 35) throughout.
clog="$tmp/cover_out/session.log"
covered=$(awk '/^gs: frame /{f=$3} /^EE: hero: frame / && $6 == 8 && $12 > 31 && $12 < 33 { print f; exit }' "$clog")
up=$(awk '/^gs: frame /{f=$3} /^EE: hero: frame / && $6 == 9 && $12 > 31 && $12 < 33 { print f; exit }' "$clog")
events=$(grep -oE 'hero event: CrouchCover(Activated|PopUpActivated|PopUpFired)$' "$clog" | cut -d' ' -f3 | tr '\n' ' ')
[ -n "$covered" ] && [ -n "$up" ] && [ "$up" -gt "$covered" ] &&
  [ "$events" = "CrouchCoverActivated CrouchCoverPopUpActivated CrouchCoverPopUpFired " ] ||
  fail "the low wall's cover: crouched at ${covered:-never}, up at ${up:-never}, events: $events"
rlog="$tmp/restart_out/session.log"
! grep -q 'FILE: ' "$rlog" || fail "DESERT2.3: a fatal error: $(grep -A2 'FILE: ' "$rlog" | tr '\n' ' ')"
ironvale_settled "$rlog" "$D"
first=$(awk '/^EE: hero: frame /{ print $10, $11, $12, $16; exit }' "$rlog")
echo "$first" | awk '{ exit !(($1 - 2) ^ 2 + ($3 - 8) ^ 2 < 0.25 && $2 > -2.05 && $2 < -1.95 && $4 == 6) }' ||
  fail "DESERT2.3: the hero not before the door with full health: ${first:-no hero}"
entered=$(awk '/^gs: frame /{f=$3} /^EE: hero: frame / && $10 >= 14 { print f; exit }' "$rlog")
woken=$(awk '/^gs: frame /{f=$3} /^EE: soldier: / { print f; exit }' "$rlog")
[ -n "$entered" ] && [ -n "$woken" ] && [ "$woken" -ge "$entered" ] ||
  fail "DESERT2.3: soldiers at frame ${woken:-never}, the hero in the door's box at ${entered:-never}"
inside=$(awk '/^EE: soldier: / && $10 >= 80 && $10 <= 100 && $12 >= 40 && $12 <= 60' "$rlog" | wc -l)
guard=$(awk '/^EE: soldier: / && $10 >= 50 && $10 <= 80 && $12 >= 60 && $12 <= 100' "$rlog" | wc -l)
[ "$inside" -gt 0 ] && [ "$guard" = 0 ] || fail "DESERT2.3: the building's soldier's lines $inside, the guard's $guard"
# The second soldier's lines at his cover (x 85 to 95, z 45 to 52): frame,
# animation, head height, cover held.
second=$(awk '/^gs: frame /{f=$3} /^EE: soldier: / && $10 >= 85 && $10 <= 95 && $12 >= 45 && $12 <= 52 { print f, $8, $14, $20 }' "$rlog")
standing=$(echo "$second" | awk 'NR == 1 { print $3 }')
crouched=$(echo "$second" | awk -v s="${standing:-0}" '$2 == 29 && $4 == 1 && $3 < s - 3 { print $1; exit }')
risen=$(echo "$second" | awk -v c="${crouched:-999999}" -v s="${standing:-0}" '$1 > c && $2 >= 38 && $2 <= 41 && $4 == 1 && $3 > s { print $1; exit }')
awk -v s="${standing:-0}" 'BEGIN { exit !(s > 14) }' || fail "DESERT2.3: the second soldier not standing when woken (head ${standing:-none})"
[ -n "$crouched" ] || fail "DESERT2.3: the second soldier never crouched at his cover: $(echo "$second" | tail -3 | tr '\n' ' ')"
[ -n "$risen" ] || fail "DESERT2.3: the second soldier never rose over the wall from his crouch: $(echo "$second" | tail -3 | tr '\n' ' ')"
fired=$(awk '/^gs: frame /{f=$3} /^EE: soldier shot: / && ($7 - 90) ^ 2 + ($9 - 48) ^ 2 < 16 { print f; exit }' "$rlog")
hurt=$(awk '/^gs: frame /{f=$3} /^EE: hero: frame / && $16 < 6 { print f, $16; exit }' "$rlog")
[ -n "$fired" ] && [ "$fired" -gt "${risen:-999999}" ] || fail "DESERT2.3: the second soldier never fired from his cover after rising (${fired:-never})"
[ -n "$hurt" ] && [ "${hurt% *}" -gt "${fired:-999999}" ] && [ "${hurt#* }" = 0.00 ] ||
  fail "DESERT2.3: the hero not killed by the second soldier's first hit (shot at ${fired:-never}, hurt: ${hurt:-never})"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale road end to end: all passed"
