#!/usr/bin/env bash
# Plays the sample disc end to end with ps2run: A starts, hands over to B with
# the demo vector, B ends with reason 3 and A comes back with the vector.
# usage: session_e2e.sh PS2RUN MKDISC
set -u
ps2run=$1
mkdisc=$2
. "$(dirname "${BASH_SOURCE[0]}")/../testing/e2e.sh"

# The starts in the log, "N: path" one a line.
starts() { sed -n 's/^session: start \([0-9]*: [^ ]*\) argc=.*/\1/p' "$1"; }

"$mkdisc" --out "$tmp/disc" --boot "PORTAL/PORTAL.ELF" \
  --program "PORTAL/PORTAL.ELF=disc_a" --program "DEMOB/DEMOB.ELF=disc_b" || { echo "mkdisc failed"; exit 1; }

a='cdrom0:\PORTAL\PORTAL.ELF;1'
b='cdrom0:\DEMOB\DEMOB.ELF;1'
want_starts=$(printf '1: %s\n2: %s\n3: %s' "$a" "$b" "$a")

# --- The whole road.
"$ps2run" --disc "$tmp/disc" --out "$tmp/out" >"$tmp/full.txt" 2>&1
rc=$?
log="$tmp/out/session.log"
[ "$rc" -eq 0 ] && pass || fail "the sample disc ended with exit code $rc"
[ "$(starts "$log")" = "$want_starts" ] && pass || fail "starts in the log: $(starts "$log")"
expect_line "$log" 'session: args: "cdrom0:\\PORTAL\\PORTAL.ELF;1"'
expect_line "$log" 'session: args: "cdrom0:\\DEMOB\\DEMOB.ELF;1" "2" "1" "0" "60" "120" "1" "8" "123456" "7" "4"'
expect_line "$log" 'session: args: "cdrom0:\\PORTAL\\PORTAL.ELF;1" "cdrom0:\\DEMOB\\DEMOB.ELF;1" "2" "1" "0" "60" "120" "1" "8" "123456" "3" "4"'
expect_line "$log" 'EE: disc_b: sceDemoStart = 0'
expect_line "$log" 'EE: disc_b: language=2 aspect=1 playmode=0 to_inactive=60 to_gameplay=120 mediatype=1 volume=8 sector=123456'
expect_line "$log" 'session: display off'
expect_line "$log" 'EE: disc_a: back from cdrom0:\DEMOB\DEMOB.ELF;1, exitwhy=3'
expect_line "$log" 'EE: disc_a: all values came back'
expect_line "$log" 'session: program 3 ended: exit code 0 (frame 60)'
# The terminal shows the same lines.
grep -qxF 'EE: disc_a: all values came back' "$tmp/full.txt" && pass || fail "the terminal lacks the program's output"

# Each program's sound is a WAV in the output folder, its header complete;
# together they hold the session's 60 frames of virtual time (48048 samples).
total=0
for w in sound.wav sound-2.wav sound-3.wav; do
  f="$tmp/out/$w"
  if [ ! -f "$f" ]; then fail "no $w"; continue; fi
  size=$(stat -c %s "$f")
  data=$(od -An -tu4 -j40 -N4 "$f" | tr -d ' ')
  [ "$(head -c 4 "$f")" = "RIFF" ] && [ "$data" -eq $((size - 44)) ] && pass || fail "$w: header says $data bytes of $size"
  total=$((total + data / 4))
done
[ "$total" -ge 47900 ] && [ "$total" -le 48200 ] && pass || fail "the WAVs hold $total frames"

# --- A frame budget counts over the hand-overs: B uses 30 frames, so 45
# stops in A's second life, 15 frames in.
"$ps2run" --disc "$tmp/disc" --out "$tmp/out45" --frames 45 >/dev/null 2>&1
rc=$?
log="$tmp/out45/session.log"
[ "$rc" -eq 0 ] && pass || fail "--frames 45 ended with exit code $rc"
[ "$(starts "$log")" = "$want_starts" ] && pass || fail "--frames 45 starts: $(starts "$log")"
expect_line "$log" 'session: frame limit 45 reached'
expect_line "$log" 'session: program 3 ended: exit code 0 (frame 45)'

# --- exit() ends the session with its code; program output reaches the log,
# an unfinished last line included.
"$mkdisc" --out "$tmp/exitdisc" --boot "EXIT/EXIT.ELF" --program "EXIT/EXIT.ELF=disc_exit" || fail "mkdisc"
"$ps2run" --disc "$tmp/exitdisc" --out "$tmp/out_exit" >/dev/null 2>&1
rc=$?
log="$tmp/out_exit/session.log"
[ "$rc" -eq 7 ] && pass || fail "exit(7) ended the session with $rc"
expect_line "$log" 'EE: disc_exit: puts'
expect_line "$log" 'EE: x'
expect_line "$log" 'EE: disc_exit: no newline'
expect_line "$log" 'session: exit(7)'
expect_line "$log" 'session: program 1 ended: exit code 7 (frame 0)'

# --- Discs that cannot boot.
"$ps2run" --disc "$tmp/nothing" --out "$tmp/out_none" >/dev/null 2>&1
[ $? -ne 0 ] && pass || fail "a missing disc folder booted"

mkdir -p "$tmp/nocnf/PORTAL" && cp "$tmp/disc/PORTAL/PORTAL.ELF" "$tmp/nocnf/PORTAL/"
"$ps2run" --disc "$tmp/nocnf" --out "$tmp/out_nocnf" >/dev/null 2>&1
[ $? -ne 0 ] && pass || fail "a disc without SYSTEM.CNF booted"
expect_line "$tmp/out_nocnf/session.log" 'session: cannot boot: the disc has no SYSTEM.CNF'

for bad in '/bin/sh' '../bin/ps2run' 'disc_a;id'; do
  rm -rf "$tmp/bad" && cp -r "$tmp/disc" "$tmp/bad"
  printf 'PS2EXEC %s\n' "$bad" >"$tmp/bad/PORTAL/PORTAL.ELF"
  "$ps2run" --disc "$tmp/bad" --out "$tmp/out_bad" >/dev/null 2>&1
  rc=$?
  [ "$rc" -ne 0 ] && pass || fail "a descriptor naming $bad booted"
  grep -q 'unsafe program' "$tmp/out_bad/session.log" && pass || fail "no refusal logged for $bad"
  grep -q '^session: start ' "$tmp/out_bad/session.log" && fail "a program started for $bad" || pass
done

# --- A hand-over to a program that is not on the disc ends the session.
rm -rf "$tmp/nob" && cp -r "$tmp/disc" "$tmp/nob" && rm -r "$tmp/nob/DEMOB"
"$ps2run" --disc "$tmp/nob" --out "$tmp/out_nob" >/dev/null 2>&1
rc=$?
[ "$rc" -eq 125 ] && pass || fail "a hand-over to a missing program ended with $rc, not 125"
grep -qF 'LoadExecPS2 cdrom0:\DEMOB\DEMOB.ELF;1 failed: cdrom0:\DEMOB\DEMOB.ELF;1: no such file on the disc' \
  "$tmp/out_nob/session.log" && pass || fail "no LoadExecPS2 failure in the log"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
