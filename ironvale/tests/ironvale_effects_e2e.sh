#!/usr/bin/env bash
# The level's particle effects end to end, played with ps2run and
# ironvale_hero_probe on the sample disc with a fixture DESERT2: the sample
# one, its world lit by the level's lights, the hero 62 back from the
# origin facing it, and
#   - an emitter at (-15, -2, -30), 90 particles a second rising at 20 a
#     second, red at size 1 turning blue and clear at size 3 over 1 s;
#   - an "Explode" (at the origin) and a "CShockwave" both on "Boom1", which
#     a "Reminder" sends without data every 0.05 minutes: a yellow burst, a
#     white light of radius 40 for 1 s fading over its second half, a
#     0.6 s shake of range 10 and a rumble of 200 within range 5; a green
#     ring spreading at 20 a second;
#   - the sample's dust storm about the hero, its grains black and larger,
#     its off box moved 30 ahead of the hero (z from -55 to -5), its
#     "Sandstorm" louder than the sample's (at half scale, the level's only
#     sound besides the music, so that the share of its tone tells).
# A controller script walks the hero forward into the off box at frame W.
# usage: ironvale_effects_e2e.sh PS2RUN MKDISC MKLEVEL MKWAVEDICT LEVELSRC LEVELDIR PIXEL_PROBE TONE_PROBE
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
mkwavedict=$4
level_src=$5
levels=$6
probe=$7
tone_probe=$8
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

mkdir -p "$tmp/src" "$tmp/out" "$tmp/fx"
cp "$level_src"/* "$tmp/src/"
"$mkwavedict" "$tmp/src/fxsounds.dict" --name sounds Sandstorm=tone:3000:0.198333:48000 || fail "mkwavedict"
awk '
  /^embed desert_sounds / { $5 = "fxsounds.dict" }
  /^world desert$/ { print; print "  lit"; next }
  /^  class / { cls = $2 }
  (cls == "hero" || cls == "startpos") && /^  cmd 1 real / { sub(/real 0 -2 0 u32 0$/, "real 0 -2 -60 u32 0") }
  cls == "CDustStormOffBox" && /^  cmd 1 real / {
    $0 = "  cmd 1 real 0.4 0 0 u32 0 real 0 0.2 0 u32 0 real 0 0 0.5 u32 0 real 0 0 -30 u32 0" }
  cls == "CDustStorm" && /^  keys 14 / { $0 = "  keys 14 key 0 size 3 rgb 0 0 0 alpha 255" }
  cls == "CDustStorm" && /^  cmd 9 / { $0 = "  cmd 9 real 40" }
  /^# The level.s sound: / && !added {
    print "entity\n  class BasicEmitter\n  id 940\n  scope CSystemCommands"
    print "  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real -15 -2 -30 u32 0"
    print "  scope BasicEmitter\n  cmd 5 real 90\n  cmd 6 real 20\n  cmd 7 real 10"
    print "  keys 9 key 0 size 1 rgb 255 0 0 alpha 255 key 1 size 3 rgb 0 0 255 alpha 0\n  cmd 2 u32 1\nend"
    print "entity\n  class Explode\n  id 941\n  scope Explode\n  cmd 0 str Boom1\n  cmd 2 real 20\n  cmd 3 real 30"
    print "  cmd 4 real 40\n  keys 5 key 0 size 3 rgb 255 255 0 alpha 255 key 1 size 5 rgb 255 255 0 alpha 0"
    print "  cmd 14 real 0.6\n  cmd 15 real 0.1\n  cmd 16 real 0.5\n  cmd 17 real 4\n  cmd 18 real 10"
    print "  cmd 20 u32 0xFFFFFF\n  cmd 21 real 4\n  cmd 22 real 1\n  cmd 23 real 0.5\n  cmd 24 u32 200\n  cmd 25 real 5\nend"
    print "entity\n  class CShockwave\n  id 942\n  scope CShockwave\n  cmd 0 str Boom1\n  cmd 2 real 24\n  cmd 3 real 20"
    print "  keys 4 key 0 size 2 rgb 0 255 0 alpha 255 key 1.5 size 2 rgb 0 255 0 alpha 255\nend"
    print "entity\n  class Reminder\n  id 943\n  scope Reminder\n  cmd 0 str Boom1\n  cmd 1 real 0.05\nend"
    added = 1 }
  { print }' "$level_src/sample_levels.txt" >"$tmp/src/sample_levels.txt"
[ "$(grep -c 'real 0 -2 -60 u32 0$' "$tmp/src/sample_levels.txt")" = 2 ] || fail "the fixture's hero"
grep -q '^  cmd 0 str Boom1$' "$tmp/src/sample_levels.txt" || fail "the fixture's effects"
grep -q 'real 0 0 -30 u32 0$' "$tmp/src/sample_levels.txt" || fail "the fixture's off box"
grep -q '^embed desert_sounds .* fxsounds.dict$' "$tmp/src/sample_levels.txt" || fail "the fixture's sounds"
"$mklevel" "$tmp/src/sample_levels.txt" "$tmp/out" >/dev/null || fail "mklevel"
cp "$tmp/out"/DESERT2.* "$tmp/fx/"
ironvale_disc "$tmp/disc" ironvale_hero_probe "$levels" "$tmp/fx"

# The hero walks forward (the stick up) from W for 0.5 s: 7 units to the
# box's near face. W leaves the first Boom1 (3 s into the level, which is
# read through by the end-to-end scripts' pad start) 120 frames or more
# before it (checked below).
W=$((ironvale_pad_start + 270))
cat >"$tmp/fx.pad" <<EOF
$W 0 ly=0
$((W + 30)) 0 ly=128
EOF
frames=$((W + 80))
run() { "$ps2run" --disc "$tmp/disc" --out "$tmp/$1" --frames "$frames" --pad "$tmp/fx.pad" "${@:2}" >/dev/null 2>&1 ||
  fail "$1: exit code"; }

# The first run finds the burst and the hero's entry into the box; the
# second writes the pictures of the frames round them.
run fx1
log="$tmp/fx1/session.log"
! grep -q 'FILE: ' "$log" || fail "a fatal error: $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
B=$(frame_of "$log" "send message 1 times")
[ -n "$B" ] && [ "$B" -ge 250 ] && [ "$B" -le $((W - 120)) ] || fail "the first Boom1 at frame ${B:-never}"
B=${B:-300}
# hero_at LOG: "FRAME X Y Z" of each hero line (session frames).
hero_at() { awk '/^gs: frame /{f=$3; next} /^EE: hero: frame / { print f, $10, $11, $12 }' "$1"; }
E=$(hero_at "$log" | awk '$4 >= -55 { print $1; exit }')
[ -n "$E" ] && [ "$E" -le $((W + 40)) ] || fail "the hero never enters the off box"
E=${E:-$((W + 30))}
shots=()
for f in $((B - 2)) $((B - 1)) $(seq $((B + 8)) $((B + 15))) $((B + 28)) $((B + 45)) \
  $((B + 52)) $((B + 75)) $((W - 5)) $((E + 8)) $((E + 15)); do shots+=("$f"); done
run fx2 --png "$(IFS=,; echo "${shots[*]}")"
png() { printf '%s/fx2/frame_%06d.png' "$tmp" "$1"; }

# pixels FRAME X0 X1 DX Y0 Y1 DY: the colours of a grid, one "R G B" a line.
pixels() {
  local pts=() x y
  for ((y = $5; y <= $6; y += $7)); do for ((x = $2; x <= $3; x += $4)); do pts+=("$x" "$y"); done; done
  "$probe" "$(png "$1")" "${pts[@]}" | rgb | awk '{ print $2, $3, $4 }'
}

# --- The emitter (at screen x 390 to 450): red sprites low in its column,
# blue ones above them.
before=$((B - 2))
# The sprites are soft dots, faded at their rims: a fine grid.
reds=$(pixels $before 380 460 2 240 340 2 | awk '$1 >= 180 && $2 <= 90 && $3 <= 110' | wc -l)
blues=$(pixels $before 380 460 2 150 240 2 | awk '$3 >= 150 && $1 <= 200 && $2 <= 150' | wc -l)
[ "$reds" -ge 10 ] || fail "the emitter: $reds red sprite pixels low in its column"
[ "$blues" -ge 10 ] || fail "the emitter: $blues blue sprite pixels high in its column"

# --- The burst: yellow sprites about the origin (screen 230 to 410, 180 to
# 320) after the Boom, none before.
yellow() { pixels "$1" 230 410 6 180 320 6 | awk '$1 >= 200 && $2 >= 200 && $3 <= 60' | wc -l; }
[ "$(yellow $before)" -eq 0 ] || fail "yellow before the burst: $(yellow $before)"
[ "$(yellow $((B + 15)))" -ge 10 ] || fail "no burst: $(yellow $((B + 15))) yellow pixels"

# --- The light: the lit floor's blue (the lit floor saturates red) about
# the origin, the brightest of a few points where no sprite is (dust is
# black, the burst yellow): full for the first half second, lower at
# 0.85 s, back as it was by 1.25 s.
floor() { pixels "$1" 200 440 10 290 340 10 | awk '$1 >= 200 && $3 > m { m = $3 } END { print m + 0 }'; }
f0=$(floor $before) f1=$(floor $((B + 15))) f2=$(floor $((B + 28))) f3=$(floor $((B + 52))) f4=$(floor $((B + 75)))
awk -v a="$f0" -v b="$f1" -v c="$f2" -v d="$f3" -v e="$f4" \
  'BEGIN { exit !(b >= a + 40 && c >= a + 40 && d < c - 16 && d > a + 8 && e <= a + 8) }' ||
  fail "the floor's light: blue $f0 before, $f1 and $f2 in the first half second, $f3 fading, $f4 after"

# --- The shake (4 units, at full strength from 0.06 s to 0.3 s): the top
# of the far floor's dark band (column 600, between rows 190 and 230)
# stays put before the Boom and moves while the shake lasts. (Its offsets
# are random draws, which can hold the edge on one row for a few frames:
# seven frame pairs are looked at.)
edge() { "$probe" "$(png "$1")" $(for y in $(seq 190 230); do echo 600 "$y"; done) | rgb |
  awk '$4 < 150 && $2 < 60 { print NR; exit }'; }
[ "$(edge $((B - 2)))" = "$(edge $((B - 1)))" ] || fail "the edge moves before the shake"
moves=0
for f in $(seq 8 14); do [ "$(edge $((B + f)))" != "$(edge $((B + f + 1)))" ] && moves=$((moves + 1)); done
[ "$moves" -ge 1 ] || fail "the edge stays put while the camera shakes: $(for f in $(seq 8 15); do edge $((B + f)); done | tr '\n' ' ')"

# --- The rumble: 200 x 2500 / d^2 for the hero's distance d from the
# origin (outside the range of 50), on the large motor.
read -r hx hy hz <<<"$(hero_at "$log" | awk -v b="$B" '$1 <= b { p = $2 " " $3 " " $4 } END { print p }')"
want=$(awk -v x="${hx:-0}" -v y="${hy:-0}" -v z="${hz:-0}" 'BEGIN { d = x * x + y * y + z * z; printf "%d", (d > 2500 ? 200 * 2500 / d : 200) }')
got=$(awk -v b="$B" '/^PAD: frame / && $3 >= b && / motors 0 [0-9]+$/ && $NF > 0 { print $NF; exit }' "$log")
[ "${got:-none}" = "$want" ] || fail "the rumble: ${got:-none}, want $want for the hero at $hx $hy $hz"

# --- The ring: green sprites in a flat band widening from the origin.
# The sprites are soft dots a few pixels across: a grid of every second
# pixel meets them wherever the ring's spread has put them (a sparser one
# left the count to luck).
ring() { pixels "$1" 0 636 2 150 330 2 | paste - <(for ((y = 150; y <= 330; y += 2)); do for ((x = 0; x <= 636; x += 2)); do echo "$x $y"; done; done) |
  awk '$2 >= 200 && $1 <= 80 && $3 <= 80 { n++; if ($4 < lo || n == 1) lo = $4; if ($4 > hi || n == 1) hi = $4; if ($5 < ty || n == 1) ty = $5; if ($5 > by || n == 1) by = $5 }
       END { print n + 0, hi - lo, by - ty }'; }
read -r n1 w1 h1 <<<"$(ring $((B + 15)))"
read -r n2 w2 h2 <<<"$(ring $((B + 45)))"
[ "$n1" -ge 16 ] && [ "$n2" -ge 16 ] && [ "$w2" -gt "$w1" ] && [ "$h2" -lt "$w2" ] ||
  fail "the ring: $n1 pixels over $w1 x $h1, then $n2 over $w2 x $h2"

# --- The dust: black grains all over the view before the walk, and the
# 3,000 Hz tone; in the box, from the next frames
# on, neither (the tone plays out its 0.2 s loop).
# Grains are soft dots, near black at their middles, over the floor (the
# lower rows, where the scene has nothing that dark); the hero's lines come
# every ten frames, so E may be up to ten frames after his entry, and a
# grain leaves the picture a few frames after the last update that had it.
# A grain's near-black middle is a few pixels across: a grid of every second
# pixel meets it wherever the storm has put it. A grain is black over the
# sand, never bluer than red: the hero's dark teal part, which may stand
# there, is no grain.
dust() { pixels "$1" 10 630 2 280 440 2 | awk '$1 < 40 && $2 < 40 && $3 < 40 && $1 >= $3' | wc -l; }
[ "$(dust $((W - 5)))" -ge 16 ] || fail "the dust storm: $(dust $((W - 5))) grain pixels"
[ "$(dust $((E + 8)))" -eq 0 ] || fail "dust in the box: $(dust $((E + 8))) grain pixels at $((E + 8))"
[ "$(dust $((E + 15)))" -eq 0 ] || fail "dust in the box: $(dust $((E + 15))) grain pixels at $((E + 15))"
tone() { "$tone_probe" "$tmp/fx1/sound.wav" "$(seconds "$1")" "$(seconds "$2")" 3000 | awk '{ print $2 }'; }
outside=$(tone $((W - 120)) $((W - 10)))
inside=$(tone $((E + 20)) $((E + 50)))
awk -v a="${outside:-0}" -v b="${inside:-1}" 'BEGIN { exit !(a >= 0.3 && b < 0.0005) }' ||
  fail "the Sandstorm tone: share $outside outside, $inside in the box"

# --- Two runs: the same frames, log lines and sound.
[ "$(frame_hashes "$tmp/fx1/session.log")" = "$(frame_hashes "$tmp/fx2/session.log")" ] || fail "two runs draw different frames"
[ "$(grep -v '^session: ' "$tmp/fx1/session.log" | grep -v 'png')" = "$(grep -v '^session: ' "$tmp/fx2/session.log" | grep -v 'png')" ] ||
  fail "two runs log different lines"
cmp -s "$tmp/fx1/sound.wav" "$tmp/fx2/sound.wav" || fail "two runs sound different"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ok: emitter $reds red and $blues blue pixels; burst $(yellow $((B + 15))); floor blue $f0 $f1 $f2 $f3 $f4;" \
  "rumble $got; ring $n1 over $w1, $n2 over $w2 x $h2; dust $(dust $((W - 5))); tone $outside then $inside"
