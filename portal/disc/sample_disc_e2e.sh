#!/usr/bin/env bash
# The sample disc for 900 frames: the menu boots its IOP, loads its eight
# modules, builds its scene and runs its scripts while the loading screen
# runs, and hands over to the intro movie only after 13 seconds although
# the scene was ready long before; and the same disc started by a demo that
# hands back; and a launch of ironvale from the menu with the controller,
# there and back.
# usage: sample_disc_e2e.sh PS2RUN DISC MKDISC
set -u
ps2run=$1
disc=$2
mkdisc=$3
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"

# The three sessions are independent: they play at once (the boot, the
# return from a demo and the launch, checked in that order below).
# The return's disc boots a stand-in demo (disc_b) that hands the console
# straight back.
"$mkdisc" --out "$tmp/standin" --boot "IRONVL/STANDIN.ELF" --program "IRONVL/STANDIN.ELF=disc_b" >/dev/null ||
  fail "mkdisc, the stand-in"
cp -r "$disc" "$tmp/return"
cp "$tmp/standin/SYSTEM.CNF" "$tmp/standin/IRONVL/STANDIN.ELF" "$tmp/return/" &&
  mv "$tmp/return/STANDIN.ELF" "$tmp/return/IRONVL/" || fail "the return's disc"
# Cross launches ironvale; once its level is read (about 450 frames after
# its start), Start and Select leave it.
cat >"$tmp/pad.txt" <<'PAD'
1400 0 +cross
1406 0 -cross
2350 0 +start +select
2356 0 -start -select
PAD
"$ps2run" --disc "$disc" --out "$tmp/out" --frames 900 >"$tmp/full.txt" 2>&1 &
boot=$!
"$ps2run" --disc "$tmp/return" --out "$tmp/rout" --frames 900 >"$tmp/rfull.txt" 2>&1 &
"$ps2run" --disc "$disc" --out "$tmp/lout" --pad "$tmp/pad.txt" --frames 3150 >"$tmp/lfull.txt" 2>&1 &
wait $boot
rc=$?
wait
log="$tmp/out/session.log"
[ "$rc" -eq 0 ] || fail "the session ended with exit code $rc"
expect_line "$log" 'EE: assuming disc env'
n=$(grep -c '^EE: module .* loaded$' "$log")
[ "$n" -eq 8 ] || fail "$n modules loaded, expected 8"
grep -q '^EE: ERROR loading module' "$log" && fail "a module failed to load"
expect_line "$log" 'EE: resman ADD load_res'
expect_line "$log" 'EE: read 5 apps from AppInfo'
expect_line "$log" 'EE: init scene ok:'
expect_line "$log" 'EE: initializing scheme...'
grep -A1 -xF 'EE: eval boot:' "$log" | grep -qxF 'EE: menu ready, item 0 selected' ||
  fail "the boot script's text does not follow \"eval boot:\""

# The frames on which the scene was ready and the loading screen ended.
ready=$(frame_of "$log" 'EE: init scene ok:')
menu=$(frame_of "$log" 'Movie file: CDROM0:\PORTAL\MOVIES\OBREXL.PSS;1')
[ -n "$ready" ] && [ "$ready" -lt 780 ] || fail "the scene was ready at frame '$ready', not before 13 s"
[ -n "$menu" ] && [ "$menu" -ge 780 ] || fail "the loading screen ended at frame '$menu', before 13 s"
expect_line "$log" 'session: frame limit 900 reached'

# A return from a demo: the same disc booting the stand-in demo first, which
# hands the console to the menu with its vector (CurApp 0). The menu comes
# after 13 seconds of the loading screen, with no legal screens and no movie.
rlog="$tmp/rout/session.log"
grep -qF 'session: start 2: cdrom0:\PORTAL\PORTAL.ELF;1 argc=12' "$rlog" || fail "the menu was not restarted with 12 values"
grep -qxF 'EE: menu ready, item 0 selected' "$rlog" || fail "the return's boot script did not run"
grep -q 'Movie file' "$rlog" && fail "a return played the intro movie"
grep -q 'not an app' "$rlog" && fail "CurApp 0 is an app"
start=$(awk '/^gs: frame /{f=$3} /session: start 2:/{print f; exit}' "$rlog")
music=$(awk '/^gs: frame /{f=$3} /EE: stream LOOPS/{print f; exit}' "$rlog")
[ -n "$start" ] && [ -n "$music" ] && [ "$music" -ge $((start + 780)) ] ||
  fail "the menu came at frame '$music', the menu started at frame '$start'"

# A launch: Cross on item 0 (ironvale) shows "ironvale_legal" for 5
# seconds, then the menu hands the console over with the ten values; ironvale
# reads its level, Start and Select quit it (exit reason 5), and the menu
# comes back on item 0 (CurApp 0), without the intro movie.
llog="$tmp/lout/session.log"
grep -qxF 'EE: dgItem ironvale_legal' "$llog" || fail "the launch did not load ironvale_legal"
grep -qxF 'EE: Launching Filename: cdrom0:\IRONVL\IRONVL.ELF;1' "$llog" || fail "no launch of ironvale"
grep -qxF 'EE:       str_CurApp = 0' "$llog" || fail "the launch does not name item 0"
grep -qxF 'session: args: "cdrom0:\\IRONVL\\IRONVL.ELF;1" "0" "0" "0" "60" "120" "1" "80" "0" "80" "0"' "$llog" ||
  fail "the hand-over's ten values"
launch=$(awk '/^gs: frame /{f=$3} /EE: Launching with:/{print f; exit}' "$llog")
[ -n "$launch" ] && [ "$launch" -ge $((1400 + 300)) ] || fail "the legal picture lasted until frame '$launch'"
level=$(frame_of "$llog" 'EE: done reading DESERT2.0')
[ -n "$level" ] && [ "$level" -lt 2350 ] || fail "ironvale read its level at frame '$level', after Start and Select"
expect_line "$llog" 'session: sceDemoEnd: exit reason 5, back to cdrom0:\PORTAL\PORTAL.ELF;1'
back=$(awk '/^gs: frame /{f=$3} /session: start 3: cdrom0:\\PORTAL\\PORTAL.ELF;1 argc=12/{print f; exit}' "$llog")
[ -n "$back" ] || fail "the menu was not restarted by ironvale"
sed -n '/session: start 3:/,$p' "$llog" >"$tmp/back.log"
grep -qxF 'EE: menu ready, item 0 selected' "$tmp/back.log" || fail "the menu did not come back on item 0"
grep -q 'Movie file' "$tmp/back.log" && fail "the menu came back through the intro movie"

if [ "$failures" -ne 0 ]; then
  echo "--- session log (without frame lines)"; grep -v '^gs: frame' "$log" 2>/dev/null || cat "$tmp/full.txt"
  echo "--- return session log (without frame lines)"; grep -v '^gs: frame' "$rlog" 2>/dev/null
  echo "--- launch session log (without frame lines)"; grep -v '^gs: frame' "$llog" 2>/dev/null
  exit 1
fi
echo "sample disc: ok (scene ready at frame $ready, loading screen over at frame $menu; return: menu at frame $music;" \
  "launch at frame $launch, ironvale's level read at frame $level, menu restarted at frame $back)"
