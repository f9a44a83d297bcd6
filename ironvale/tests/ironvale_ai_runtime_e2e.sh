#!/usr/bin/env bash
# The AI triggers end to end, played with ps2run and ironvale_hero_probe: a
# DESERT2 of its own (mklevel) with a floor, the hero and a "boxTrigger"
# 40 wide across the hero's way, whose enter and leave events start two
# "TriggeredSound"s, 1 kHz and 2 kHz. A controller script walks the hero
# along +x through the box and out of it on the far side; the session's
# sound holds neither tone before the hero comes in, 1 kHz from the frame
# it comes in and 2 kHz from the frame it leaves.
# usage: ironvale_ai_runtime_e2e.sh PS2RUN MKDISC MKLEVEL MKWAVEDICT LEVELDIR SOUND_PROBE
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
mkwavedict=$4
levels=$5
probe=$6
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

mkdir -p "$tmp/src" "$tmp/levels"
"$mkwavedict" "$tmp/src/sounds.dict" --name sounds low=tone:1000:0.4:22050 high=tone:2000:0.4:22050 ||
  fail "mkwavedict"
# A floor from x = -100 to 150; the box spans x from -20 to 20 (the unit
# box of side 100 scaled by 0.4 along x), y and z from -50 to 50.
cat >"$tmp/src/ai_level.txt" <<'LEVEL'
world floor
floor -100 -50 150 50 0 5 floor 808080 default_surface
end
LEVEL
ironvale_fixture_resources floor >>"$tmp/src/ai_level.txt"
cat >>"$tmp/src/ai_level.txt" <<'LEVEL'
level level DESERT2_LEVEL texdict floor collision:floor
embed sounds SOUNDS vxaID_WAVEDICT sounds.dict
file DESERT2.0
LEVEL
ironvale_fixture_entities >>"$tmp/src/ai_level.txt"
cat >>"$tmp/src/ai_level.txt" <<'LEVEL'
entity
  class TriggeredSound
  id 40
  scope TriggeredSound
  cmd 0 str HeroInBox
  cmd 1 str low
end
entity
  class TriggeredSound
  id 41
  scope TriggeredSound
  cmd 0 str HeroOutOfBox
  cmd 1 str high
end
entity
  class boxTrigger
  id 42
  scope CSystemCommands
  cmd 1 real 0.4 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 0 0 0 u32 0
  scope boxTrigger
  cmd 0 str HeroInBox
  cmd 1 str HeroOutOfBox
  cmd 2 u32 1
end
entity
  class hero
  id 80
  scope CSystemCommands
  cmd 0 str HERO
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real -50 0 -6 u32 0
end
LEVEL
ironvale_fixture_end >>"$tmp/src/ai_level.txt"
"$mklevel" "$tmp/src/ai_level.txt" "$tmp/levels" >/dev/null || fail "mklevel"
ironvale_disc "$tmp/disc" ironvale_hero_probe "$levels" "$tmp/levels"

# DESERT2 is read at about frame 120; from D the left stick left walks the
# hero along +x at about 1.1 units a frame: into the box (x = -20) about
# 27 frames later, out of it (x = 20) about 36 frames after that.
D=165
stop=$((D + 100))
cat >"$tmp/walk.pad" <<EOF
$D 0 lx=0
$stop 0 lx=128
EOF
frames=$((stop + 40))
"$ps2run" --disc "$tmp/disc" --out "$tmp/out" --frames "$frames" --pad "$tmp/walk.pad" >/dev/null 2>&1 ||
  fail "ps2run exit code"
log="$tmp/out/session.log"
wav="$tmp/out/sound.wav"
[ -f "$wav" ] || fail "no session sound"
! grep -q 'FILE: ' "$log" || fail "a fatal error: $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"

# crossing X: the session frames of the last hero line before x reaches X
# and of the first one at or past it (the probe reports every 10th tick).
crossing() {
  awk -v at="$1" '/^gs: frame /{f=$3; next}
    /^EE: hero: frame / { if ($10 + 0 < at) last = f; else { print last, f; exit } }' "$log"
}
read -r in_before in_after <<<"$(crossing -20)"
read -r out_before out_after <<<"$(crossing 20)"
if [ -z "${in_after:-}" ] || [ -z "${out_after:-}" ]; then
  fail "the hero did not cross the box: in ${in_before:-?}-${in_after:-?}, out ${out_before:-?}-${out_after:-?}"
  echo "$failures failures"
  exit 1
fi
sec() { seconds "$1" "$2"; }
# share FROM TO HZ: the percentage of the sound between the two times at HZ.
share() { "$probe" "$wav" "$1" "$2" "$3" | awk '{ printf "%d", $2 * 100 }'; }
rms() { "$probe" "$wav" "$1" "$2" 1000 | awk '{ printf "%d", $1 }'; }
# Nothing before the hero comes in.
quiet=$(rms 0.5 "$(sec "$in_before" 0)")
[ "${quiet:-1000}" -lt 50 ] || fail "sound before the hero entered the box: RMS ${quiet:-none}"
# 1 kHz from the entering frame (within the 10 frames the hero lines leave
# open), for the tone's length; no 2 kHz yet.
low=$(share "$(sec "$in_after" 0.02)" "$(sec "$in_after" 0.22)" 1000)
[ "${low:-0}" -gt 50 ] || fail "1 kHz after the hero came in: ${low:-none}%"
early=$(share "$(sec "$in_after" 0.02)" "$(sec "$out_before" 0)" 2000)
[ "${early:-100}" -lt 10 ] || fail "2 kHz before the hero left: ${early:-none}%"
# 2 kHz from the leaving frame.
high=$(share "$(sec "$out_after" 0.02)" "$(sec "$out_after" 0.22)" 2000)
[ "${high:-0}" -gt 50 ] || fail "2 kHz after the hero left: ${high:-none}%"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures (in ${in_before}-${in_after}, out ${out_before}-${out_after}; quiet ${quiet:-?}, 1 kHz ${low:-?}%, early 2 kHz ${early:-?}%, 2 kHz ${high:-?}%)"
  exit 1
fi
echo "ironvale AI runtime end to end: all passed (in at frames ${in_before}-${in_after}, out ${out_before}-${out_after}; 1 kHz ${low}%, 2 kHz ${high}%)"
