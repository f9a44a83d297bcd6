#!/bin/bash
# The sample disc's start-up and menu drawn and read out twice: on the GS's
# fast paths (specialised spans, decoded textures, read-outs skipped while
# the picture's inputs stay, repeated primitives copied from their kept
# pages) and on its plain ones (PS2_GS_REFERENCE=1), the SPU2's voices
# likewise (PS2_SPU2_REFERENCE=1). Every frame hash and the sound must agree.
set -u
ps2run=$1
disc=$2
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"

frames=960  # the loading screen, the intro movie and the menu at rest
"$ps2run" --disc "$disc" --out "$tmp/fast" --frames $frames >"$tmp/fast.txt" 2>&1 &
PS2_GS_REFERENCE=1 PS2_SPU2_REFERENCE=1 "$ps2run" --disc "$disc" --out "$tmp/plain" --frames $frames >"$tmp/plain.txt" 2>&1 &
wait
for run in fast plain; do
  expect_line "$tmp/$run/session.log" "session: frame limit $frames reached"
done
n=$(frame_hashes "$tmp/fast/session.log" | wc -l)
[ "$n" -eq $frames ] || fail "$n frames logged, expected $frames"
if ! cmp -s <(frame_hashes "$tmp/fast/session.log") <(frame_hashes "$tmp/plain/session.log"); then
  fail "the fast paths changed frames:"
  diff <(frame_hashes "$tmp/fast/session.log") <(frame_hashes "$tmp/plain/session.log") | head -5
fi
cmp -s "$tmp/fast/sound.wav" "$tmp/plain/sound.wav" || fail "the sound differs"

if [ "$failures" -ne 0 ]; then
  grep -v '^gs: frame' "$tmp/fast/session.log" 2>/dev/null | tail -20 || cat "$tmp/fast.txt"
  exit 1
fi
echo "GS paths: $frames frames and the sound alike on the fast and the plain paths"
