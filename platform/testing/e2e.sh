# What the end-to-end scripts share, sourced at their top after their
# arguments are read:
#
#   . "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
#
# (CTest runs each script from the source tree, so the path from the script's
# own folder holds whatever the build folder.) It gives:
#   $tmp        a fresh temporary folder, removed at exit (kept, and named,
#               when KEEP_TMP is set)
#   $failures   the failed checks so far; $passes, the passed ones
#   fail MESSAGE...            a failed check: "FAIL: MESSAGE" and one more failure
#   pass                       a passed check
#   expect_line LOG LINE       LOG holds LINE as a whole line
#   frame_of LOG TEXT          the session frame on which a line holding TEXT
#                              was first logged (the number of the last
#                              "gs: frame" line before it); nothing when none
#   frame_of_line LOG LINE     the same for a line that is exactly LINE; -1 when none
#   frame_hashes LOG           the "gs: frame" lines of a session log
#   seconds FRAMES [OFFSET]    FRAMES fields of 1001/60000 s (plus OFFSET
#                              seconds), in seconds to four places
#   play_twice DISC FRAMES PNGS
#                              two sessions of DISC ($ps2run) for FRAMES
#                              frames at once, into $tmp/out1 (with the
#                              pictures PNGS) and $tmp/out2, for a check
#                              that two runs play alike; a failed check
#                              for each that exits non-zero
#   rgb                        a filter: each line's colour RRGGBB (as the
#                              pixel probes print it) followed by its red,
#                              green and blue as numbers
#   sky_blue                   a filter: "sky" for a colour bluer than green
#                              and greener than red with blue 224 or more
#                              (the sky domes' pale blue), else the colour
#   tone_windows PROBE WAV HZ FROM TO STEP WIDTH [SIDE]
#                              a tone probe's answer for many windows of
#                              frames in one run: a line "FRAME RMS SHARE"
#                              (or "FRAME" alone when the window holds no
#                              sound) for each window of WIDTH frames
#                              starting at FROM, FROM + STEP, ... that ends
#                              by TO, its bounds as `seconds` gives them
#   tone_first PROBE WAV HZ FROM TO STEP WIDTH SHARE [RMS]
#                              the first of those windows' frames whose
#                              share of HZ is SHARE or more (and whose RMS
#                              is RMS or more); -1 when none
#   tone_heard PROBE WAV HZ FROM TO STEP WIDTH SHARE [RMS]
#                              a check: there is such a window

tmp=$(mktemp -d)
[ -n "${KEEP_TMP:-}" ] && echo "kept: $tmp"
# A check that fails in a subshell (a session run in the background with &,
# or inside $(...)) cannot add to this shell's $failures: `fail` writes it to
# $tmp/failed_in_subshell too, and the script fails at its exit when that
# holds anything, whatever it printed before.
e2e_exit() {
  local status=$?
  if [ -s "$tmp/failed_in_subshell" ] && [ "$status" -eq 0 ]; then
    echo "FAIL: $(wc -l <"$tmp/failed_in_subshell") checks failed in a subshell:"
    sed 's/^/  /' "$tmp/failed_in_subshell"
    status=1
  fi
  [ -n "${KEEP_TMP:-}" ] || rm -rf "$tmp"
  exit "$status"
}
trap e2e_exit EXIT

# PS2_TEST_WRAPPER, when set, is a command put in front of each of the
# script's ps2run sessions (scripts/valgrind.sh runs them under valgrind):
# $ps2run becomes a small script in $tmp that starts the real one under it.
if [ -n "${PS2_TEST_WRAPPER:-}" ] && [ -n "${ps2run:-}" ]; then
  printf '#!/bin/sh\nexec %s %q "$@"\n' "$PS2_TEST_WRAPPER" "$ps2run" >"$tmp/ps2run"
  chmod +x "$tmp/ps2run"
  ps2run=$tmp/ps2run
fi

failures=0
passes=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
  [ "$BASHPID" = "$$" ] || echo "$*" >>"$tmp/failed_in_subshell"
}
pass() { passes=$((passes + 1)); }

expect_line() {
  if grep -qxF -- "$2" "$1"; then pass; else fail "$1 lacks the line: $2"; fi
}

frame_of() { awk -v want="$2" '/^gs: frame /{f=$3} index($0, want){print f; exit}' "$1"; }

frame_of_line() {
  awk -v want="$2" '/^gs: frame /{f=$3; next} $0 == want {print f + 0; found = 1; exit}
                    END {if (!found) print -1}' "$1"
}

frame_hashes() { grep '^gs: frame ' "$1"; }

# Frames to seconds, for `seconds` and the windows of `tone_windows`.
frame_seconds_awk='function frame_seconds(f, d) { return sprintf("%.4f", f * 1001 / 60000 + d) }'
seconds() { awk -v f="$1" -v d="${2:-0}" "$frame_seconds_awk"' BEGIN { printf "%s", frame_seconds(f, d) }'; }

play_twice() {
  "$ps2run" --disc "$1" --out "$tmp/out1" --frames "$2" --png "$3" >/dev/null 2>&1 &
  local run1=$!
  "$ps2run" --disc "$1" --out "$tmp/out2" --frames "$2" >/dev/null 2>&1 &
  local run2=$!
  wait "$run1" || fail "run 1 exit code"
  wait "$run2" || fail "run 2 exit code"
}
# tone_share PROBE WAV HZ FROM TO: the share of HZ in the sound WAV over the
# frames FROM to TO, from a tone probe that prints "RMS SHARE" for a
# window in seconds (vandrak_sound_probe).
tone_share() { "$1" "$2" "$(seconds "$4")" "$(seconds "$5")" "$3" | awk '{ print $2 + 0 }'; }

# The windows are made by one awk (the bounds as `seconds` gives them) and
# measured by one probe that reads the WAV once.
tone_windows() {
  awk -v from="$4" -v to="$5" -v step="$6" -v width="$7" "$frame_seconds_awk"'
    BEGIN { for (f = from; f + width <= to; f += step) print f, frame_seconds(f, 0), frame_seconds(f + width, 0) }' |
    "$1" "$2" - "$3" ${8:+"$8"}
}
tone_first() {
  tone_windows "$1" "$2" "$3" "$4" "$5" "$6" "$7" |
    awk -v share="$8" -v rms="${9:-}" '!hit && (rms == "" || $2 + 0 >= rms + 0) && $3 + 0 >= share + 0 { hit = 1; first = $1 }
                                       END { print hit ? first : -1 }'
}
tone_heard() { [ "$(tone_first "$@")" -ge 0 ]; }

rgb() {
  awk 'function hex(s) { return index("0123456789ABCDEF", substr(s, 1, 1)) * 16 + index("0123456789ABCDEF", substr(s, 2, 1)) - 17 }
       { print $1, hex(substr($1, 1, 2)), hex(substr($1, 3, 2)), hex(substr($1, 5, 2)) }'
}

sky_blue() { rgb | awk '{ print ($4 > $3 && $3 > $2 && $4 >= 224) ? "sky" : $1 }'; }

# Sessions are headless, as in CI, even on a desktop: a script that wants a
# display names its own.
unset DISPLAY WAYLAND_DISPLAY
