#!/usr/bin/env bash
# Right, then Cross on the sample disc's menu: the camera flies to the
# second item, the menu fades out in 0.2 s and, the item having no legal
# picture on this disc, hands the console to its demo with the ten values;
# the stand-in hands back and the menu starts again on that item.
# usage: item_launch_e2e.sh PS2RUN DISC
set -u
ps2run=$1
disc=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The menu is up after 13 s of loading and the intro's 3.5 s.
printf '1300 0 +right\n1302 0 -right\n1420 0 +cross\n1422 0 -cross\n' >"$tmp/pad.txt"
"$ps2run" --disc "$disc" --pad "$tmp/pad.txt" --out "$tmp/out" --frames 2600 >"$tmp/full.txt" 2>&1 ||
  fail "the session ended with exit code $?"
log="$tmp/out/session.log"
grep -qxF 'EE: Launching Filename: cdrom0:\DEMOC\DEMOC.ELF;1' "$log" || fail "the second item was not launched"
launch=$(sed -n 's/^session: start 2: cdrom0:\\DEMOC\\DEMOC.ELF;1 argc=11 (frame \([0-9]*\),.*/\1/p' "$log")
[ -n "$launch" ] && [ "$launch" -ge 1432 ] && [ "$launch" -le 1440 ] ||
  fail "the demo started at frame '$launch', not 0.2 s after the press"
grep -qF 'session: args: "cdrom0:\\DEMOC\\DEMOC.ELF;1" "0" "0" "0" "30" "90" "1" "64" "0" "64" "1"' "$log" ||
  fail "the demo did not get the catalogue's values"
grep -qF 'session: start 3: cdrom0:\PORTAL\PORTAL.ELF;1 argc=12' "$log" || fail "the menu did not come back"
grep -qxF 'EE: menu ready, item 0 selected' "$log" || fail "the first start did not select item 0"
grep -qxF 'EE: menu ready, item 1 selected' "$log" || fail "the menu did not come back on item 1"

if [ "$failures" -ne 0 ]; then
  echo "--- session log (without frame lines)"; grep -v '^gs: frame' "$log" 2>/dev/null || cat "$tmp/full.txt"
  exit 1
fi
echo "item launch: ok (demo at frame $launch)"
