#!/usr/bin/env bash
# Animated props end to end with ps2run: the sample levels with a DESERT2 of
# its own (mklevel), seen by the fixed camera at the origin looking along +z.
# An "animatable" plays the two-bone clump's looping bend (1 s: the upper
# bone turns 90 degrees about z by 0.5 s and back by 1 s) with a message
# track that fires "PropCreak" at frame 30 (0.5 s) of each loop; a
# "TriggeredSound" plays the 1,000 Hz creak on it. A "CVisiAnimTest" holds
# two boxes still for a second at a time and its visibility track hides the
# right one from frame 30 of each loop. Two runs: the same frames, the same
# sound.
# usage: ironvale_anim_e2e.sh PS2RUN MKDISC MKLEVEL MKWAVEDICT LEVELDIR PIXEL_PROBE SOUND_PROBE
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
mkwavedict=$4
levels=$5
probe=$6
sound=$7
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

mkdir -p "$tmp/src" "$tmp/levels"
"$mkwavedict" "$tmp/src/sounds.dict" --name sounds creak=tone:1000:0.3:22050 || fail "mkwavedict"
printf '1 0 60\nupper 2 1 PropCreak 1 30 1\n' >"$tmp/src/bend.amf"
printf '1 0 60\nright 2 2 0 1 30 0\n' >"$tmp/src/visi.avf"
cat >"$tmp/src/anim_level.txt" <<'EOT'
file DESERT2.dat
engine tex TXD vxID_TEXDICTIONARY texdict
engine floor WORLD vxID_WORLD floor
engine skin SKIN vxID_CLUMP skinned
engine bend BEND vxID_HANIMANIMATION bend
embed bend.AMF BEND_AMF vxID_EXTENSION bend.amf
embed sounds SOUNDS vxaID_WAVEDICT sounds.dict
engine two TWO vxID_CLUMP twoboxes
engine hold HOLD vxID_HANIMANIMATION hold
embed visi VISI vxID_EXTENSION visi.avf
file DESERT2.0
entity
  class UserPreference
  id 1
end
entity
  class MGWorld
  id 10
  scope CSystemCommands
  cmd 0 str WORLD
  scope MGWorld
  cmd 0 str iMsgDoRender
  cmd 5 u32 1
  cmd 7 u32 4
  cmd 8 u32 5
  cmd 16 u32 0
  cmd 22 u32 0xFF000080
  cmd 25 real 1.767767
  cmd 26 real 150
end
entity
  class CFXColorLight
  id 12
  scope CFXBaseLight
  cmd 0 u32 2
  scope CFXColorLight
  cmd 0 u32 0xFF804020
end
entity
  class animatable
  id 14
  scope CSystemCommands
  cmd 0 str SKIN
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real -4 -2 10 u32 0
  scope animatable
  cmd 2
  cmd 4 str bend
  cmd 5 real 1
  cmd 1 u32 1
end
entity
  class TriggeredSound
  id 15
  scope TriggeredSound
  cmd 0 str PropCreak
  cmd 1 str creak
end
entity
  class CVisiAnimTest
  id 16
  scope CSystemCommands
  cmd 0 str TWO
  cmd 0 str HOLD
  cmd 0 str VISI
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 3.5 -2 12 u32 0
end
running
custom StartSystem
EOT
"$mklevel" "$tmp/src/anim_level.txt" "$tmp/levels" || fail "mklevel"

# The sample levels, this one in place of DESERT2.
ironvale_disc "$tmp/disc" ironvale "$levels" "$tmp/levels"

# Time in the level. The props start with the first running tick after the
# frame in which DESERT2.0 is read through (R): the animation's time t is
# (f - R - 2) / 59.94 s at the console's frame f, and the picture of frame f
# shows on the screen four frames later. The checks run to t = 1.85 s.
frames=215
run() { "$ps2run" --disc "$tmp/disc" --out "$tmp/$1" --frames "$frames" "${@:2}" >/dev/null 2>&1 || fail "run $1 exit code"; }
run out1
log="$tmp/out1/session.log"
ready=$(frame_of_line "$log" 'EE: done reading DESERT2.0')
[ "$ready" -gt 0 ] || { fail "DESERT2.0 not read"; ready=100; }
[ $((ready + 113)) -le "$frames" ] || fail "DESERT2.0 read at frame $ready: $frames frames do not reach 1.85 s into it"
# shown T: the screen's frame for t = T seconds into the bend.
shown() { awk -v r="$ready" -v t="$1" 'BEGIN { printf "%d", r + 6 + t * 59.94 + 0.5 }'; }
# at T: the console's time, in seconds of the session's sound, of t = T.
at() { seconds "$ready" "$(awk -v t="$1" 'BEGIN { printf "%.4f", t + 2 * 1001 / 60000 }')"; }
pngs=()
for t in 0.25 0.5 0.75 1.25 1.5 1.75; do pngs+=("$(shown "$t")"); done
run out2 --png "$(IFS=,; echo "${pngs[*]}")"

# --- Two runs: the same frames and the same sound.
[ "$(grep -c '^gs: frame ' "$log")" -eq "$frames" ] || fail "run 1 drew $(grep -c '^gs: frame ' "$log") frames"
[ "$(frame_hashes "$log")" = "$(frame_hashes "$tmp/out2/session.log")" ] || fail "two runs' frames differ"
[ -s "$tmp/out1/sound.wav" ] || fail "no sound.wav"
cmp -s "$tmp/out1/sound.wav" "$tmp/out2/sound.wav" || fail "two runs' sound differs"

# --- The pictures. A point (x, y, z) shows at (320 (1 - x / (z tan 30)),
# 224 (1 - y / (z tan 30 x 448 / 640))). Lit faces are white times the
# ambient light (128, 64, 32) / 255; the floor is sand in two shades and
# the backdrop navy.
lit=$(awk 'BEGIN { printf "%02X%02X%02X", 255 * 128 / 255 - 0.5, 255 * 64 / 255 - 0.5, 255 * 32 / 255 - 0.5 }')
png() { printf '%s/out2/frame_%06d.png' "$tmp" "$(shown "$1")"; }
# The prop's upper box (0.5 wide, 1 long, turning about (-4, -1, 10); its
# front face at z 9.75), 0.7 along its length: upright at (547, 241), at
# 45 degrees at (575, 253), at 90 degrees at (587, 281). Its lower box stays
# at (547, 330).
# state T: what the four points show at t = T: 1 lit, 0 not.
state() {
  local c s=""
  for c in $("$probe" "$(png "$1")" 547 241 575 253 587 281 547 330); do
    [ "$c" = "$lit" ] && s="${s}1" || s="${s}0"
  done
  echo "$s"
}
s025=$(state 0.25)
s05=$(state 0.5)
s125=$(state 1.25)
s15=$(state 1.5)
[ "$s025" = 0101 ] || fail "0.25 s into the bend: upright, 45, 90 degrees, lower box: $s025, not 0101"
[ "$s05" = 0011 ] || fail "0.5 s into the bend: upright, 45, 90 degrees, lower box: $s05, not 0011"
[ "$s125" = "$s025" ] || fail "one period after 0.25 s: $s125, not $s025"
[ "$s15" = "$s05" ] || fail "one period after 0.5 s: $s15, not $s05"
# The visibility test's boxes (front faces at z 11.75, lines 271-318): the
# left one about x 3.5 (155), always shown; the right one about x 4.5 (108),
# shown for the first half of each loop, then the floor.
for t in 0.25 0.75 1.25 1.75; do
  read -r left right <<<"$("$probe" "$(png "$t")" 155 300 108 300 | tr '\n' ' ')"
  [ "$left" = "$lit" ] || fail "$t s: the left box is not at (155, 300): $left"
  case $t in
    0.25 | 1.25) [ "$right" = "$lit" ] || fail "$t s: the right box is not shown: $right" ;;
    *) [ "$right" = C8AA6E ] || [ "$right" = AA8C5A ] || fail "$t s: the right box is not hidden: $right" ;;
  esac
done

# --- The sound: the creak (0.3 s) as the bend passes 0.5 s, and again
# after each wrap; nothing at 1,000 Hz before or between.
creak() {
  local rms share
  read -r rms share <<<"$("$sound" "$tmp/out1/sound.wav" "$(at "$1")" "$(at "$2")" 1000)"
  awk -v r="${rms:-0}" -v s="${share:-0}" -v want="$3" 'BEGIN { exit !(want ? r >= 1000 && s >= 0.8 : r < 50 || s < 0.05) }' ||
    fail "1,000 Hz from $1 s to $2 s into the bend: RMS ${rms:-none}, share ${share:-none} (wanted $3)"
}
creak -1 0.45 0
creak 0.55 0.75 1
creak 0.9 1.45 0
creak 1.55 1.75 1

if [ "$failures" -ne 0 ]; then
  echo "$failures failures (DESERT2.0 read at frame $ready)"
  exit 1
fi
echo "ironvale animation end to end: all passed (DESERT2.0 read at frame $ready, $frames frames)"
