#!/usr/bin/env bash
# The demo's road end to end with ironvale_probe as the disc's ironvale: the
# boot, LOGO's intro movie skipped with Cross, the attract sequence on to
# DESERT2, then the two ways the controller ends the demo: Start and Select
# held (the quit reason, 5) and a minute without input (the idle reason, 2),
# each through END, whose closing fade sets the exit flag, and the hand-back
# to the menu with the reason in the argument vector.
# usage: ironvale_probe_e2e.sh PS2RUN MKDISC LEVELDIR PIXEL_PROBE [MOVIE]
#   MOVIE: a PSS file put on the disc as MOVIES/STARTM3.PSS
set -u
ps2run=$1
mkdisc=$2
levels=$3
probe=$4
movie=${5:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_line() { grep -qxF -- "$2" "$1" || fail "$1 lacks the line: $2"; }
# The session frame at which a log line (exact) first appears: the number of
# the last "gs: frame" line before it.
frame_of() {
  awk -v want="$2" '/^gs: frame /{f=$3; next} $0 == want {print f + 0; found = 1; exit}
                    END {if (!found) print -1}' "$1"
}

level_args=()
while IFS= read -r f; do
  level_args+=(--file "IRONVL/LEVELS/${f#"$levels"/}=$f")
done < <(find "$levels" -type f | sort)
movie_args=()
[ -n "$movie" ] && movie_args=(--file "MOVIES/STARTM3.PSS=$movie")

"$mkdisc" --out "$tmp/disc" --boot "IRONVL/IRONVL.ELF" --program "IRONVL/IRONVL.ELF=ironvale_probe" \
  "${level_args[@]}" "${movie_args[@]}" \
  --iop-image "IRONVL/IOPRP270.IMG" --module "IRONVL/SIO2MAN.IRX=SIO2MAN" \
  --module "IRONVL/PADMAN.IRX=PADMAN" --module "IRONVL/LIBSD.IRX=LIBSD" \
  --module "IRONVL/SDRDRV.IRX=SDRDRV" --module "IRONVL/VXA.IRX=VXA" \
  --program "PORTAL/PORTAL.ELF=disc_exit" || fail "mkdisc"

# The controller scripts. LOGO's movie starts about frame 24 and lasts 240
# fields; Cross at 90 skips it. The attract sequence then loads DESERT2 at
# once (about frame 120), whose controller is set up within a few frames.
# Without input the movie plays whole and DESERT2 follows its end.
cross=90
quit_at=300
cat >"$tmp/quit.pad" <<EOF
$cross 0 +cross
$((cross + 5)) 0 -cross
$quit_at 0 +start +select
EOF
echo '# no input' >"$tmp/idle.pad"

# session NAME PAD FRAMES [PNG...] (the stand-in menu's exit code is its own)
session() {
  "$ps2run" --disc "$tmp/disc" --pad "$tmp/$2" --out "$tmp/$1" --frames "$3" "${@:4}" >/dev/null 2>&1
}
session quit1 quit.pad 2000 --png 250,300-400
session quit2 quit.pad 2000
session idle idle.pad 6000 --png 60,160

# --- Boot, the movie skipped, the attract sequence on to DESERT2.
log="$tmp/quit1/session.log"
expect_line "$log" 'EE: In main'
expect_line "$log" 'sif: IOP reboot with cdrom0:\IRONVL\IOPRP270.IMG;1'
want=$(printf '%s\n' SIO2MAN PADMAN LIBSD SDRDRV VXA)
got=$(sed -n 's/^EE: LoadModule cdrom0:\\IRONVL\\\(.*\)\.IRX;1$/\1/p' "$log")
[ "$got" = "$want" ] || fail "modules loaded in the order: $got"
logo=$(frame_of "$log" 'EE: done reading LOGO.0')
desert=$(frame_of "$log" 'EE: loadnig DESERT2.0')
[ "$logo" -ge 0 ] && [ "$logo" -lt "$cross" ] || fail "LOGO.0 read at frame $logo, not before Cross at $cross"
# Skipped: DESERT2 comes within a second of Cross, long before the movie's
# four seconds are over.
[ "$desert" -gt "$cross" ] && [ "$desert" -lt $((cross + 60)) ] ||
  fail "DESERT2.0 read at frame $desert after Cross at $cross"
got=$(sed -n 's/^EE: loadnig \(.*\)$/\1/p' "$log" | tr '\n' ' ')
want="LOGO.dat LOGO.0 DEMO1.DAT VXLOGO.dat VXLOGO.0 DEMO1A.DAT CONTROL.dat CONTROL.0 DEMO2.DAT DESERT2.dat DESERT2.0 END.dat END.0 "
[ "$got" = "$want" ] || fail "levels read: $got"
grep -q '^gs: frame [0-9]* 640x448 ' "$log" || fail "no 640x448 frame"
# The engine draws again after the movie: DESERT2's world over its backdrop.
got=$("$probe" "$tmp/quit1/frame_000250.png" 10 10 630 10 | tr '\n' ' ')
[ "$got" = "000080 000080 " ] || fail "frame 250 lacks DESERT2's backdrop: $got"

# --- The movie's picture, its title and its sound: checked here once the
# movie player and the title screen are linked into the probe, on the idle
# session, where the movie plays whole: frame_000060.png (0.6 s in) the red
# square where the 320 x 240 picture is centred and the legal line at
# (60, 400), frame_000160.png (2.3 s in) also "PRESS START BUTTON" at
# (171, 313); the 500 Hz tone in its sound.wav.

# --- Start and Select held in DESERT2: END, its fade, the quit reason.
end=$(frame_of "$log" 'EE: loadnig END.dat')
[ "$end" -gt "$quit_at" ] && [ "$end" -lt $((quit_at + 10)) ] ||
  fail "END read at frame $end, Start and Select held from $quit_at"
expect_line "$log" 'EE: l8r...'
expect_line "$log" 'session: sceDemoEnd: exit reason 5, back to cdrom0:\PORTAL\PORTAL.ELF;1'
# The fade of one second runs between END's start and the hand-back.
ready=$(frame_of "$log" 'EE: done reading END.0')
back=$(frame_of "$log" 'EE: l8r...')
[ "$back" -ge $((ready + 58)) ] && [ "$back" -le $((ready + 70)) ] ||
  fail "handed back at frame $back, END started at $ready"
# The fade: grey halfway, darker towards its end.
half=$("$probe" "$(printf '%s/quit1/frame_%06d.png' "$tmp" $((ready + 30)))" 320 224)
late=$("$probe" "$(printf '%s/quit1/frame_%06d.png' "$tmp" $((back - 5)))" 320 224)
grey() { [ "${#1}" = 6 ] && [ "${1:0:2}" = "${1:2:2}" ] && [ "${1:0:2}" = "${1:4:2}" ] && echo $((16#${1:0:2})); }
g=$(grey "$half")
[ -n "$g" ] && [ "$g" -ge 48 ] && [ "$g" -le 80 ] || fail "halfway through the fade: $half"
g=$(grey "$late")
[ -n "$g" ] && [ "$g" -lt 16 ] || fail "the fade's end: $late"
# The menu gets its path, then the demo's vector: entry 9 at place 10.
vec=$(sed -n 's/^session: args: "cdrom0:\\\\PORTAL\\\\PORTAL.ELF;1" //p' "$log")
[ "$(echo "$vec" | awk '{print $10}')" = '"5"' ] || fail "argument 9 of the vector: $vec"

# --- Two runs: the same frames and the same sound.
hashes() { grep '^gs: frame ' "$1"; }
[ -n "$(hashes "$tmp/quit1/session.log")" ] || fail "no frames"
[ "$(hashes "$tmp/quit1/session.log")" = "$(hashes "$tmp/quit2/session.log")" ] || fail "two runs' frames differ"
[ -s "$tmp/quit1/sound.wav" ] || fail "no sound.wav"
cmp -s "$tmp/quit1/sound.wav" "$tmp/quit2/sound.wav" || fail "two runs' sound differs"

# --- No input: the movie to its end, then a minute in DESERT2, END, the
# idle reason.
log="$tmp/idle/session.log"
logo=$(frame_of "$log" 'EE: done reading LOGO.0')
desert=$(frame_of "$log" 'EE: loadnig DESERT2.0')
end=$(frame_of "$log" 'EE: loadnig END.dat')
[ "$logo" -gt 0 ] && [ "$desert" -ge $((logo + 240)) ] && [ "$desert" -lt $((logo + 300)) ] ||
  fail "idle: DESERT2 read at frame $desert, the movie from $logo"
# 60 s of fields, plus the controller's set-up and the frame it ends in.
[ "$((end - desert))" -ge 3600 ] && [ "$((end - desert))" -le 3660 ] ||
  fail "idle: END read at frame $end, DESERT2 at $desert"
expect_line "$log" 'EE: l8r...'
expect_line "$log" 'session: sceDemoEnd: exit reason 2, back to cdrom0:\PORTAL\PORTAL.ELF;1'
vec=$(sed -n 's/^session: args: "cdrom0:\\\\PORTAL\\\\PORTAL.ELF;1" //p' "$log")
[ "$(echo "$vec" | awk '{print $10}')" = '"2"' ] || fail "idle: argument 9 of the vector: $vec"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale probe end to end: all passed"
