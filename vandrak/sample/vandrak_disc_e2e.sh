#!/usr/bin/env bash
# The sample disc of vandrak end to end: the launcher stand-in boots it with
# the ten values; vandrak starts, streams its level and plays it for the
# controller script (the left stick right from frame 300 to 420, Start at
# 600), then hands back to the menu with exit reason 4. Twice, with the same
# pictures and sound both times. And booted alone, without the menu.
# usage: vandrak_disc_e2e.sh PS2RUN DISC PICTURE_PROBE SOUND_PROBE
set -u
ps2run=$1
disc=$2
probe=$3
sound_probe=$4
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"

cat >"$tmp/pad.txt" <<'PAD'
300 0 lx=255
420 0 lx=128
600 0 +start
606 0 -start
PAD

run() {
  mkdir -p "$tmp/$1/card0"
  "$ps2run" --disc "$disc" --out "$tmp/$1/out" --pad "$tmp/pad.txt" --frames 3000 --card0 "$tmp/$1/card0" \
    --png 120,200,300,420,450 >"$tmp/$1/full.txt" 2>&1
}
run a
rc=$?
log="$tmp/a/out/session.log"
[ "$rc" -eq 0 ] || fail "the session ended with exit code $rc"

# The menu, vandrak with the ten values, its start-up and level, the menu
# again with exit reason 4.
grep -qF 'session: start 1: cdrom0:\PORTAL\PORTAL.ELF;1' "$log" || fail "the menu did not start"
expect_line "$log" 'session: args: "cdrom0:\\VANDR\\VANDRAK.ELF;1" "2" "1" "0" "60" "120" "1" "10" "0" "10" "0"'
expect_line "$log" 'EE: InitFilesystem'
expect_line "$log" 'EE: Opening level.pss...'
expect_line "$log" 'EE: Linker: Linking....'
grep -q 'Read Failed' "$log" && fail "a disc read went past the disc's end"
grep -qF 'session: start 3: cdrom0:\PORTAL\PORTAL.ELF;1 argc=12' "$log" || fail "the menu was not started again"
sed -n '/session: start 3:/,$p' "$log" >"$tmp/back.log"
grep -qE '^session: args: .* "4" "0"$' "$tmp/back.log" ||
  fail "the menu's vector does not hold exit reason 4"
grep -q '^EE: probe: back ' "$tmp/back.log" || fail "no \"probe: back\" line"
start=$(frame_of "$log" 'session: start 2:')
files=$(frame_of "$log" 'EE: InitFilesystem')
linked=$(frame_of "$log" 'EE: Linker: Linking....')
back=$(frame_of "$log" 'session: start 3:')
[ -n "$start" ] && [ -n "$files" ] && [ -n "$linked" ] && [ -n "$back" ] &&
  [ "$start" -le "$files" ] && [ "$files" -le "$linked" ] && [ "$linked" -lt 200 ] &&
  [ "$back" -ge 600 ] || fail "order of start ($start), files ($files), level ($linked), return ($back)"

# The player: still from 200 to 300, at least 40 pixels right from 300 to 420.
spot() { "$probe" "$tmp/a/out/frame_$(printf %06d "$1").png" red 0 0 640 448; }
read -r n200 x200 _ <<<"$(spot 200)"
read -r n300 x300 _ <<<"$(spot 300)"
read -r n420 x420 _ <<<"$(spot 420)"
[ "${n200:-0}" -gt 50 ] && [ "${n300:-0}" -gt 50 ] && [ "${n420:-0}" -gt 50 ] ||
  fail "the player is not in the picture ($n200, $n300, $n420 pixels)"
[ "${x300:--1}" -ge 0 ] && [ $((x300 - x200)) -le 1 ] && [ $((x200 - x300)) -le 1 ] ||
  fail "the player moved from x $x200 to $x300 without the stick"
[ "${x420:--1}" -ge 0 ] && [ $((x420 - x300)) -ge 40 ] || fail "the stick moved the player from x $x300 to $x420"

# The dialog box's text in the top of the picture in the first seconds, gone
# once the box has closed. The frames are one field's lines doubled: of the
# thin glyphs one field shows about 20 white pixels, the other about 50.
read -r text120 _ <<<"$("$probe" "$tmp/a/out/frame_000120.png" white 0 0 640 160)"
read -r text450 _ <<<"$("$probe" "$tmp/a/out/frame_000450.png" white 0 0 640 160)"
[ "${text120:-0}" -ge 10 ] || fail "no dialog text at frame 120 ($text120 pixels)"
[ "${text450:-1}" -eq 0 ] || fail "dialog text left at frame 450 ($text450 pixels)"

# The hum by the player's start: vandrak's WAV (the session's second
# program) carries its 440 Hz tone from soon after the level is linked while
# the player stands by it, up to frame 300. Frames of vandrak's own time
# from its start, 1001/60000 s each.
read -r hum_rms hum_share <<<"$("$sound_probe" "$tmp/a/out/sound-2.wav" \
  "$(seconds $((linked + 30 - start)))" "$(seconds $((300 - start)))" 440)"
awk -v r="${hum_rms:-0}" -v s="${hum_share:-0}" 'BEGIN { exit !(r >= 300 && s >= 0.5) }' ||
  fail "no hum by the start in vandrak's sound (level $hum_rms, share of 440 Hz $hum_share)"
# The sample disc's loudness: the hum, an effect, at about -14 dBFS RMS, and
# nothing in vandrak's sound clipped.
read -r _ hum_db _ <<<"$("$sound_probe" "$tmp/a/out/sound-2.wav" \
  "$(seconds $((linked + 30 - start)))" "$(seconds $((300 - start)))" level)"
read -r peak_db _ clipped <<<"$("$sound_probe" "$tmp/a/out/sound-2.wav" 0 600 level)"
awk -v m="${hum_db:--999}" 'BEGIN { exit !(m >= -16 && m <= -12) }' ||
  fail "the hum at ${hum_db:-none} dBFS RMS, not about -14"
[ "${clipped:-1}" -eq 0 ] && awk -v p="${peak_db:-0}" 'BEGIN { exit !(p < -1) }' ||
  fail "vandrak's sound peaks at ${peak_db:-none} dBFS with ${clipped:-?} samples clipped"

# The memory-card natives do nothing: the card folder stays empty.
[ -z "$(ls -A "$tmp/a/card0")" ] || fail "the card folder was written: $(ls -A "$tmp/a/card0")"

# vandrak booted without the menu: no argument vector, so the 4:3 picture
# and full volume. The ground fills the bottom of the screen under the
# floor's edge, and the hum by the player's start sounds.
mkdir -p "$tmp/direct"
cp -r "$disc" "$tmp/direct/disc"
printf 'BOOT2 = cdrom0:\\VANDR\\VANDRAK.ELF;1\nVER = 1.00\nVMODE = NTSC\n' >"$tmp/direct/disc/SYSTEM.CNF"
"$ps2run" --disc "$tmp/direct/disc" --out "$tmp/direct/out" --frames 120 --png 120 >"$tmp/direct/full.txt" 2>&1 ||
  fail "vandrak booted alone ended with exit code $?"
dlog="$tmp/direct/out/session.log"
expect_line "$dlog" 'session: args: "cdrom0:\\VANDR\\VANDRAK.ELF;1"'
read -r ground _ <<<"$("$probe" "$tmp/direct/out/frame_000120.png" green 0 365 640 448)"
[ "${ground:-0}" -ge $((640 * 83 * 99 / 100)) ] ||
  fail "4:3: $ground of $((640 * 83)) pixels of rows 365-447 show the ground"
dlinked=$(frame_of "$dlog" 'EE: Linker: Linking....')
read -r hum_rms hum_share <<<"$("$sound_probe" "$tmp/direct/out/sound.wav" \
  "$(seconds $((dlinked + 30)))" "$(seconds 120)" 440)"
awk -v r="${hum_rms:-0}" -v s="${hum_share:-0}" 'BEGIN { exit !(r >= 300 && s >= 0.5) }' ||
  fail "vandrak booted alone is silent (level $hum_rms, share of 440 Hz $hum_share)"

# A second run: the same frames and the same sound.
run b
grep '^gs: frame' "$log" >"$tmp/a.frames"
grep '^gs: frame' "$tmp/b/out/session.log" >"$tmp/b.frames"
[ -s "$tmp/a.frames" ] && cmp -s "$tmp/a.frames" "$tmp/b.frames" || fail "the two runs' frame hashes differ"
for w in "$tmp"/a/out/*.wav; do
  cmp -s "$w" "$tmp/b/out/$(basename "$w")" || fail "the two runs' $(basename "$w") differ"
done

if [ "$failures" -ne 0 ]; then
  echo "--- session log (without frame lines)"; grep -v '^gs: frame' "$log" 2>/dev/null || cat "$tmp/a/full.txt"
  exit 1
fi
echo "vandrak sample disc: ok (level linked at frame $linked, player x $x300 -> $x420, hum level $hum_rms, menu back at frame $back)"
