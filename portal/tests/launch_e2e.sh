#!/usr/bin/env bash
# The menu's launcher end to end with ps2run: the catalogue on a test disc
# names a demo, the launcher hands the console over with the ten values,
# the demo ends with reason 3 and the menu comes back and reads them.
# usage: launch_e2e.sh PS2RUN MKDISC MKGLOB MKAPPINFO
set -u
ps2run=$1
mkdisc=$2
mkglob=$3
mkappinfo=$4
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"

cat >"$tmp/appinfo.txt" <<'CATALOGUE'
intro data/intro.pss 2 0 0 0 0
demob cdrom0:\DEMOB\DEMOB.ELF;1 1 60 120 8 123456
CATALOGUE
"$mkappinfo" "$tmp/appinfo.txt" "$tmp/appinfo.bin" || fail "mkappinfo"
[ "$(stat -c %s "$tmp/appinfo.bin")" -eq 708 ] || fail "catalogue of $(stat -c %s "$tmp/appinfo.bin") bytes"
"$mkglob" "$tmp/menu.ff" "AppInfo=$tmp/appinfo.bin" >/dev/null || fail "mkglob"
printf 'i' >"$tmp/iop.img"
printf 'PS2IRX STREAM\n' >"$tmp/stream.irx"

"$mkdisc" --out "$tmp/disc" --boot "PORTAL/PORTAL.ELF" \
  --program "PORTAL/PORTAL.ELF=launch_probe" --program "DEMOB/DEMOB.ELF=disc_b" \
  --file "PORTAL/DATA/MENU.FF=$tmp/menu.ff" --file "PORTAL/MODULES/IOPRP270.IMG=$tmp/iop.img" \
  --file "PORTAL/MODULES/STREAM.IRX=$tmp/stream.irx" >/dev/null || { echo "mkdisc failed"; exit 1; }

"$ps2run" --disc "$tmp/disc" --out "$tmp/out" >"$tmp/full.txt" 2>&1
rc=$?
log="$tmp/out/session.log"
[ "$rc" -eq 0 ] || fail "the disc ended with exit code $rc"
expect_line "$log" 'session: args: "cdrom0:\\DEMOB\\DEMOB.ELF;1" "2" "1" "0" "60" "120" "1" "8" "123456" "8" "1"'
expect_line "$log" 'EE: disc_b: language=2 aspect=1 playmode=0 to_inactive=60 to_gameplay=120 mediatype=1 volume=8 sector=123456'
expect_line "$log" 'EE: Launching Filename: cdrom0:\DEMOB\DEMOB.ELF;1'
expect_line "$log" 'EE: probe: back language=2 aspect=1 playmode=0 mediatype=1 CurApp=1 selects demob'

if [ "$failures" -ne 0 ]; then
  echo "--- session log"; cat "$log" 2>/dev/null || cat "$tmp/full.txt"
  exit 1
fi
echo "launch end to end: ok"
