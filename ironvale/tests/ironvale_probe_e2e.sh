#!/usr/bin/env bash
# The demo's road end to end with ironvale_probe as the disc's ironvale: the
# boot, LOGO's intro movie with the title screen over it (its menu opened with
# Start, the options shown, then START GAME chosen), the attract sequence on to DESERT2, then the two ways the controller ends the demo: Start and Select
# held (the quit reason, 5) and a minute without input (the idle reason, 2),
# each through END, whose ten-second closing fade sets the exit flag, and the hand-back
# to the menu with the reason in the argument vector; and the title with the
# controller pulled out.
# usage: ironvale_probe_e2e.sh PS2RUN MKDISC LEVELDIR PIXEL_PROBE MOVIE SOUND_PROBE
#   MOVIE: the PSS file put on the disc as MOVIES/STARTM3.PSS
#   SOUND_PROBE: vandrak_sound_probe, a tone's share of the session sound
set -u
ps2run=$1
mkdisc=$2
levels=$3
probe=$4
movie=$5
sound=$6
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

movie_args=()
[ -n "$movie" ] && movie_args=(--file "MOVIES/STARTM3.PSS=$movie")
ironvale_disc "$tmp/disc" ironvale_probe "$levels" "" "${movie_args[@]}"

# The controller scripts. LOGO is read by about frame 40 and its movie shows
# from about frame 85, a picture every 2 fields. The movie is not skippable:
# Start at 90 opens the title's menu, Down and Cross at 100 and 110 open the
# options, Start at 150 closes the menu, Start at 160 opens it again and
# Cross at 170 chooses START GAME. The attract sequence then loads DESERT2
# at once, whose controller is set up within a few frames. Without input
# the movie plays whole and DESERT2 follows its end.
cross=170
quit_at=380
cat >"$tmp/quit.pad" <<EOF
90 0 +start
95 0 -start
100 0 +down
105 0 -down
110 0 +cross
115 0 -cross
150 0 +start
155 0 -start
160 0 +start
165 0 -start
$cross 0 +cross
$((cross + 5)) 0 -cross
$quit_at 0 +start +select
EOF
echo '# no input' >"$tmp/idle.pad"
# The controller pulled out from the start; Start pressed during the movie.
printf '0 0 disconnect\n250 0 +start\n255 0 -start\n' >"$tmp/unplugged.pad"

# session NAME PAD FRAMES [PNG...] (the stand-in menu's exit code is its own)
session() {
  "$ps2run" --disc "$tmp/disc" --pad "$tmp/$2" --out "$tmp/$1" --frames "$3" "${@:4}" >/dev/null 2>&1
}
# The sessions are independent: they play at once.
session idle idle.pad 6000 --png 150,180,215,300 &
session quit1 quit.pad 2000 --png 140,$((quit_at - 5)),380-480,640-740,960-1040 &
session quit2 quit.pad 2000 &
session unplugged unplugged.pad 520 --png 300 &
wait

# --- Boot, the title's menus, START GAME chosen, the attract sequence on to DESERT2.
log="$tmp/quit1/session.log"
expect_line "$log" 'EE: In main'
expect_line "$log" 'sif: IOP reboot with cdrom0:\IRONVL\IOPRP270.IMG;1'
want=$(printf '%s\n' SIO2MAN PADMAN LIBSD SDRDRV VXA)
got=$(sed -n 's/^EE: LoadModule cdrom0:\\IRONVL\\\(.*\)\.IRX;1$/\1/p' "$log")
[ "$got" = "$want" ] || fail "modules loaded in the order: $got"
logo=$(frame_of_line "$log" 'EE: done reading LOGO.0')
chosen=$(frame_of_line "$log" 'EE: loadnig DESERT2.dat')
desert=$(frame_of_line "$log" 'EE: loadnig DESERT2.0')
[ "$logo" -ge 0 ] && [ "$logo" -lt "$cross" ] || fail "LOGO.0 read at frame $logo, not before Cross at $cross"
# Chosen: DESERT2 starts (its resources read first) within a second of
# Cross on START GAME, before the movie's four seconds are over; neither
# Start nor Cross on OPTIONS ended it. It is read through before Start and
# Select are held.
[ "$chosen" -gt "$cross" ] && [ "$chosen" -lt $((cross + 60)) ] ||
  fail "DESERT2.dat read from frame $chosen after Cross at $cross"
[ "$desert" -gt "$chosen" ] && [ "$desert" -lt $((quit_at - 20)) ] ||
  fail "DESERT2.0 read at frame $desert, Start and Select held from $quit_at"
got=$(sed -n 's/^EE: loadnig \(.*\)$/\1/p' "$log" | tr '\n' ' ')
want="LOGO.dat LOGO.0 DEMO1.DAT VXLOGO.dat VXLOGO.0 DEMO1A.DAT CONTROL.dat CONTROL.0 DEMO2.DAT DESERT2.dat DESERT2.0 END.dat END.0 "
[ "$got" = "$want" ] || fail "levels read: $got"
grep -q '^gs: frame [0-9]* 640x448 ' "$log" || fail "no 640x448 frame"
# The engine draws again after the movie: DESERT2's world under its sky
# dome, pale blue (blue over green over red).
got=$("$probe" "$(printf '%s/quit1/frame_%06d.png' "$tmp" $((quit_at - 5)))" 10 10 630 10 | sky_blue | tr '\n' ' ')
[ "$got" = "sky sky " ] || fail "frame $((quit_at - 5)) lacks DESERT2's sky: $got"

# --- The movie's picture, its title and its sound, on the idle session,
# where the movie plays whole. The 320 x 240 picture sits centred on the
# 640 x 448 screen, (160, 120)-(479, 359); the square crosses it at
# mid-height, lines 224-255.
red() { [ "${#1}" = 6 ] && [ $((16#${1:0:2})) -ge 160 ] && [ $((16#${1:2:2})) -lt 80 ] && [ $((16#${1:4:2})) -lt 80 ]; }
bright() { [ "${#1}" = 6 ] && [ $((16#${1:0:2})) -ge 192 ] && [ $((16#${1:2:2})) -ge 192 ] && [ $((16#${1:4:2})) -ge 192 ]; }
# count_points PNG TEST X0 X1 Y0 Y1 STEP: the points of the box that pass TEST.
count_points() {
  local pts=() x y n=0 c
  for ((y = $5; y <= $6; y += $7)); do for ((x = $3; x <= $4; x += $7)); do pts+=("$x" "$y"); done; done
  while read -r c; do "$2" "$c" && n=$((n + 1)); done < <("$probe" "$1" "${pts[@]}")
  echo "$n"
}
ilog="$tmp/idle/session.log"
# The options menu at frame 140 (Cross on OPTIONS): its first item's label
# from x 171, left of where the main menu's items start (231).
rows=0
for ((y = 319; y <= 332; ++y)); do
  n=$(count_points "$tmp/quit1/frame_000140.png" bright 171 225 "$y" "$y" 1)
  [ "$n" -ge 3 ] && rows=$((rows + 1))
done
[ "$rows" -ge 6 ] || fail "no options menu at frame 140: $rows rows of glyphs left of x 226"
expect_line "$log" 'EE: ShowMovie: 2'

# glyph_rows PNG: the rows of the "PRESS START BUTTON" box (171, 313) that
# cross glyphs (lines 320-331): some bright points, yet not a bar's whole line.
glyph_rows() {
  local y n rows=0
  for ((y = 319; y <= 332; ++y)); do
    n=$(count_points "$1" bright 171 440 "$y" "$y" 1)
    [ "$n" -ge 10 ] && [ "$n" -le 200 ] && rows=$((rows + 1))
  done
  echo "$rows"
}
for f in 150 300; do
  png=$(printf '%s/idle/frame_%06d.png' "$tmp" "$f")
  inside=$(count_points "$png" red 160 478 224 254 2)
  outside=$(( $(count_points "$png" red 0 158 100 380 4) + $(count_points "$png" red 480 638 100 380 4) +
              $(count_points "$png" red 160 478 100 218 4) + $(count_points "$png" red 160 478 262 358 4) ))
  [ "$inside" -ge 40 ] || fail "frame $f: $inside red points where the square crosses the picture"
  [ "$outside" -eq 0 ] || fail "frame $f: $outside red points off the square's path"
  legal=$(count_points "$png" bright 60 400 400 416 1)
  [ "$legal" -ge 20 ] || fail "frame $f: the legal line at (60, 400): $legal bright points"
done
# "PRESS START BUTTON" from 1.9 s of the title on, not before: the movie
# shows from about frame 85, a picture every 2 fields, and the title's
# clock advances 1/30 s a picture: 1.9 s is picture 58, about frame 197.
early=$(glyph_rows "$tmp/idle/frame_000180.png")
late=$(glyph_rows "$tmp/idle/frame_000215.png")
[ "$early" -eq 0 ] || fail "PRESS START BUTTON early, at frame 180: $early rows"
[ "$late" -ge 8 ] || fail "PRESS START BUTTON at frame 215: $late rows"
late=$(glyph_rows "$tmp/idle/frame_000300.png")
[ "$late" -ge 8 ] || fail "PRESS START BUTTON at frame 300: $late rows"
# The movie's 500 Hz tone while it plays.
mlogo=$(frame_of_line "$ilog" 'EE: done reading LOGO.0')
share=$("$sound" "$tmp/idle/sound.wav" "$(awk -v f="$mlogo" 'BEGIN{printf "%.3f", (f + 30) / 60}')" \
        "$(awk -v f="$mlogo" 'BEGIN{printf "%.3f", (f + 200) / 60}')" 500 | awk '{printf "%d", $2 * 100}')
[ "${share:-0}" -gt 50 ] || fail "the movie's sound: ${share:-none}% at 500 Hz"
expect_line "$ilog" 'EE: ShowMovie: 0'

# --- Start and Select held in DESERT2: END, its fade, the quit reason.
end=$(frame_of_line "$log" 'EE: loadnig END.dat')
[ "$end" -gt "$quit_at" ] && [ "$end" -lt $((quit_at + 10)) ] ||
  fail "END read at frame $end, Start and Select held from $quit_at"
expect_line "$log" 'EE: l8r...'
expect_line "$log" 'session: sceDemoEnd: exit reason 5, back to cdrom0:\PORTAL\PORTAL.ELF;1'
# The fade of one second runs between END's start and the hand-back.
ready=$(frame_of_line "$log" 'EE: done reading END.0')
back=$(frame_of_line "$log" 'EE: l8r...')
# END's closing fade lasts its ten seconds (600 fields) from END's start to
# the hand-back.
[ "$back" -ge $((ready + 600)) ] && [ "$back" -le $((ready + 612)) ] ||
  fail "handed back at frame $back, END started at $ready"
# The fade over END's navy backdrop (at 320, 100): covered black at the
# start, part-way uncovered half a second in, the backdrop whole in the
# middle, covered again at the end.
navy() { [ "${#1}" = 6 ] && [ "${1:0:4}" = "0000" ] && echo $((16#${1:4:2})); }
at() { "$probe" "$(printf '%s/quit1/frame_%06d.png' "$tmp" "$1")" 320 100; }
for check in "$((ready + 3)) 0 24 the start" "$((ready + 30)) 56 112 halfway through the first second" \
             "$((ready + 300)) 128 128 the middle" "$((back - 1)) 0 16 the end"; do
  read -r frame low high what <<<"$check"
  got=$(at "$frame")
  b=$(navy "$got")
  [ -n "$b" ] && [ "$b" -ge "$low" ] && [ "$b" -le "$high" ] || fail "the fade at $what (frame $frame): $got"
done
# The menu gets its path, then the demo's vector: entry 9 at place 10.
vec=$(sed -n 's/^session: args: "cdrom0:\\\\PORTAL\\\\PORTAL.ELF;1" //p' "$log")
[ "$(echo "$vec" | awk '{print $10}')" = '"5"' ] || fail "argument 9 of the vector: $vec"

# --- Two runs: the same frames and the same sound.
[ -n "$(frame_hashes "$tmp/quit1/session.log")" ] || fail "no frames"
[ "$(frame_hashes "$tmp/quit1/session.log")" = "$(frame_hashes "$tmp/quit2/session.log")" ] || fail "two runs' frames differ"
[ -s "$tmp/quit1/sound.wav" ] || fail "no sound.wav"
cmp -s "$tmp/quit1/sound.wav" "$tmp/quit2/sound.wav" || fail "two runs' sound differs"

# --- No input: the movie to its end, then a minute in DESERT2, END, the
# idle reason.
log="$tmp/idle/session.log"
logo=$(frame_of_line "$log" 'EE: done reading LOGO.0')
chosen=$(frame_of_line "$log" 'EE: loadnig DESERT2.dat')
desert=$(frame_of_line "$log" 'EE: loadnig DESERT2.0')
end=$(frame_of_line "$log" 'EE: loadnig END.dat')
# The movie's 4 s (240 fields) start about 45 fields after LOGO's reading
# (the title's images, the rings filled) and end just before DESERT2 starts
# (its resources read first, then DESERT2.0).
[ "$logo" -gt 0 ] && [ "$chosen" -ge $((logo + 250)) ] && [ "$chosen" -lt $((logo + 330)) ] &&
  [ "$desert" -gt "$chosen" ] || fail "idle: DESERT2 read from frame $chosen (DESERT2.0 at $desert), the movie from $logo"
# 60 s of fields, plus the controller's set-up and the frame it ends in.
[ "$((end - desert))" -ge 3600 ] && [ "$((end - desert))" -le 3660 ] ||
  fail "idle: END read at frame $end, DESERT2 at $desert"
expect_line "$log" 'EE: l8r...'
expect_line "$log" 'session: sceDemoEnd: exit reason 2, back to cdrom0:\PORTAL\PORTAL.ELF;1'
vec=$(sed -n 's/^session: args: "cdrom0:\\\\PORTAL\\\\PORTAL.ELF;1" //p' "$log")
[ "$(echo "$vec" | awk '{print $10}')" = '"2"' ] || fail "idle: argument 9 of the vector: $vec"

# --- The controller pulled out: the title's 80-pixel band (its lines at 309
# and 389, where the plugged-in title has none at 389) holds the
# not-inserted message, and Start neither opens the menu nor skips.
ulog="$tmp/unplugged/session.log"
upng="$tmp/unplugged/frame_000300.png"
got=$("$probe" "$upng" 20 309 20 389 | tr '\n' ' ')
[ "$got" = "F7F7F7 F7F7F7 " ] || fail "unplugged: the band's lines at 309 and 389: $got"
got=$("$probe" "$tmp/idle/frame_000300.png" 20 389)
[ "$got" = "000000" ] || fail "plugged in: a line at 389: $got"
rows=0
for ((y = 318; y <= 376; ++y)); do
  n=$(count_points "$upng" bright 50 610 "$y" "$y" 2)
  [ "$n" -ge 5 ] && [ "$n" -le 200 ] && rows=$((rows + 1))
done
[ "$rows" -ge 24 ] || fail "unplugged: the not-inserted message crosses $rows rows"
expect_line "$ulog" 'EE: ShowMovie: 0'
ulogo=$(frame_of_line "$ulog" 'EE: done reading LOGO.0')
udesert=$(frame_of_line "$ulog" 'EE: loadnig DESERT2.0')
[ "$udesert" -ge $((ulogo + 240)) ] || fail "unplugged: DESERT2 read at frame $udesert, the movie from $ulogo"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale probe end to end: all passed"
