#!/usr/bin/env bash
# Game sound from a level, played with ps2run: a level of its own in place of
# the sample disc's DESERT2 loads a wave dictionary (mkwavedict) with "beep",
# a 1,000 Hz tone of one second, and places a "TriggeredSound" on the event
# "Beep" naming it and an "EventTester" that fires "Beep" as the level loads.
# The session's sound holds no 1,000 Hz before that level and the beep after.
# usage: ironvale_sound_e2e.sh PS2RUN MKDISC MKLEVEL MKWAVEDICT LEVELDIR SOUND_PROBE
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
"$mkwavedict" "$tmp/src/sounds.dict" --name sounds beep=tone:1000:1.0:22050 || fail "mkwavedict"
cat >"$tmp/src/sound_level.txt" <<'EOF'
file DESERT2.dat
text desert DESERT2_TEXT "desert"
embed sounds SOUNDS vxaID_WAVEDICT sounds.dict
file DESERT2.0
entity
  class UserPreference
  id 1
end
entity
  class TriggeredSound
  id 20
  scope TriggeredSound
  cmd 0 str Beep
  cmd 1 str beep
end
entity
  class EventTester
  id 21
  scope EventTester
  cmd 0 str Beep
  cmd 1 u32 1
end
custom StartSystem
EOF
"$mklevel" "$tmp/src/sound_level.txt" "$tmp/levels" || fail "mklevel"

# The sample levels, this one in place of DESERT2.
ironvale_disc "$tmp/disc" ironvale "$levels" "$tmp/levels"

"$ps2run" --disc "$tmp/disc" --out "$tmp/out" --frames 240 >/dev/null 2>&1 || fail "ps2run exit code"
log="$tmp/out/session.log"
wav="$tmp/out/sound.wav"
[ -f "$wav" ] || fail "no session sound"
# The frame in which the level's entities were read: the beep starts there.
frame=$(awk '/^gs: frame /{f=$3} /^EE: loadnig DESERT2.0$/{print f; exit}' "$log")
[ -n "$frame" ] || { fail "DESERT2.0 not read"; frame=0; }
at=$(awk -v f="$frame" 'BEGIN{printf "%.3f", f / 60}')

# level FROM TO: the share of the sound's energy at 1,000 Hz, in percent.
level() {
  "$probe" "$wav" "$1" "$2" 1000 | awk '{printf "%d", $2 * 100}'
}
before=$(level 0 "$(awk -v t="$at" 'BEGIN{printf "%.3f", t - 0.2}')")
after=$(level "$(awk -v t="$at" 'BEGIN{printf "%.3f", t + 0.1}')" "$(awk -v t="$at" 'BEGIN{printf "%.3f", t + 0.6}')")
[ "${before:-100}" -lt 10 ] || fail "1,000 Hz before the level: ${before:-none}%"
[ "${after:-0}" -gt 50 ] || fail "no beep after the level: ${after:-none}% of the sound at 1,000 Hz"
# And an RMS level that is heard, not a trace.
rms=$("$probe" "$wav" "$(awk -v t="$at" 'BEGIN{printf "%.3f", t + 0.1}')" \
  "$(awk -v t="$at" 'BEGIN{printf "%.3f", t + 0.6}')" 1000 | awk '{print $1}')
[ "${rms:-0}" -gt 500 ] || fail "the beep is too quiet: RMS ${rms:-none}"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures (DESERT2.0 at frame $frame; 1,000 Hz before ${before:-?}%, after ${after:-?}%, RMS ${rms:-?})"
  exit 1
fi
echo "ironvale sound end to end: all passed (beep at ${after}%, RMS $rms)"
