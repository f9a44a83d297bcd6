#!/usr/bin/env bash
# The hero's gear end to end, played with ps2run and ironvale_hero_probe on
# the sample disc with a fixture DESERT2: the sample one with its gear
# replaced by a health pack and a box of rifle ammunition (back 10 s after
# it is taken) under the hero's start, two frag grenades in the load-out,
# a minigun whose user stands at the start (its post 8 ahead), and frag
# grenades that cost 2 health in their blast. A controller script mounts the
# minigun with the use button and holds fire for two seconds, leaves it,
# walks 30 units toward the stone wall, aims low and throws a grenade at the
# wall, walks on to stand in its blast, then takes the air strike (slot 7
# of the load-out: 6 missiles over 30 units in 2 s, the aim held 1 s within
# 10 units) and holds its aim on the wall's foot, and runs back over the
# health pack.
# usage: ironvale_gear_e2e.sh PS2RUN MKDISC MKLEVEL MKWAVEDICT LEVELSRC LEVELDIR TONE_PROBE PIXEL_PROBE
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
mkwavedict=$4
level_src=$5
levels=$6
tone_probe=$7
probe=$8
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

mkdir -p "$tmp/src" "$tmp/out" "$tmp/gear"
cp "$level_src"/* "$tmp/src/"
# The level's sounds with the gear's, 0.05 s each: the minigun's spin up
# 3,000 and down 3,300 Hz and its shots 4,400 Hz (weapon 11's fire sound in
# the sample); the pickups' health 3,600, weapon 3,900 and item 4,200 Hz.
"$mkwavedict" "$tmp/src/sounds.dict" --name sounds creak=tone:1000:0.3:22050 \
  "Footstep R 1=tone:250:0.15:11025" "Footstep L 1=tone:320:0.15:11025" \
  DivingGrunt=tone:700:0.15:11025 DivingLanding=tone:160:0.15:11025 Gunbutt=tone:1250:0.15:11025 \
  "Gunbutt Swing=tone:1600:0.15:11025" "Grenade Throw=tone:2000:0.15:11025" \
  "Sniperzoom 1=tone:2500:0.15:11025" \
  "Minigun Spin Up=tone:3000:0.05:11025" "Minigun Spin Down=tone:3300:0.05:11025" \
  "Minigun Fire=tone:4400:0.05:11025" PickUpHealth=tone:3600:0.05:11025 \
  PickUpWeapon=tone:3900:0.05:11025 PickUpitem=tone:4200:0.05:11025 \
  "Airstrike Target=tone:5000:0.2:11025" "Airstrike Confirm=tone:5400:0.2:11025" \
  "Airstrike Incoming=tone:5800:0.2:11025" || fail "mkwavedict"
# The sample's gear entities (ids 150 to 154) out, the fixture's in before
# DESERT2.0 starts running; two frag grenades and the air strike in the
# load-out, each grenade's blast costing 2 health.
awk '
  $0 == "  weapon 13 FuseTime real 2" { $0 = $0 "\n  weapon 13 Damage real 200" }
  /^file / { desert0 = ($2 == "DESERT2.0") }
  desert0 && $0 == "entity" { held = $0 "\n"; inentity = 1; next }
  inentity && $0 == "  scope InitialLoad" { held = held $0 "\n  cmd 12 u32 2\n  cmd 8 u32 1\n"; next }
  inentity { held = held $0 "\n"; if ($0 == "end") { inentity = 0; if (held !~ /\n  id 15[0-4]\n/) printf "%s", held }; next }
  desert0 && $0 == "running" {
    print "entity\n  class PickupStatic\n  id 150\n  scope CSystemCommands\n  cmd 0 str PICKUP"
    print "  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 0 -2 0 u32 0"
    print "  scope PickupStatic\n  cmd 2 u32 1\n  cmd 3 u32 0\n  cmd 1 real 10\nend"
    print "entity\n  class PickupStatic\n  id 151\n  scope CSystemCommands\n  cmd 0 str PICKUP"
    print "  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 0 -2 0 u32 0"
    print "  scope PickupStatic\n  cmd 2 u32 4\n  cmd 5 u32 2\n  cmd 6 u32 1\n  cmd 1 real 10\nend"
    print "entity\n  class CAirstrike\n  id 153\n  scope CAirstrike\n  cmd 0 u32 6\n  cmd 1 real 0\n  cmd 2 u32 2"
    print "  cmd 3 real 3\n  cmd 4 real 0.5\n  cmd 5 real 1\n  cmd 6 real 1\n  cmd 7 str \"Airstrike Confirm\""
    print "  cmd 8 str \"Airstrike Target\"\n  cmd 9 str \"Airstrike Incoming\"\nend"
    print "entity\n  class CStationaryWeapon\n  id 154\n  scope CSystemCommands\n  cmd 0 str MINIGUN"
    print "  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 0 -2 8 u32 0"
    print "  scope CStationaryWeapon\n  cmd 0 str UseMinigun\n  cmd 1 u32 0\n  cmd 4 real 20\n  cmd 5 real -10"
    print "  cmd 6 real -60\n  cmd 7 real 60\n  cmd 8 real -8\n  cmd 9 real 3\n  cmd 10 real 10"
    print "  cmd 12 real 20\n  cmd 13 real 1\n  cmd 14 real 2\n  cmd 15 real 0.8\nend"
  }
  { print }' "$level_src/sample_levels.txt" >"$tmp/src/sample_levels.txt"
grep -q '^  cmd 12 u32 2$' "$tmp/src/sample_levels.txt" || fail "the fixture's grenades"
[ "$(grep -c '^  class PickupStatic$' "$tmp/src/sample_levels.txt")" = 2 ] || fail "the fixture's pickups"
grep -q '^  cmd 0 str MINIGUN$' "$tmp/src/sample_levels.txt" || fail "the fixture's minigun"
grep -q '^  weapon 13 Damage real 200$' "$tmp/src/sample_levels.txt" || fail "the fixture's grenade damage"
[ "$(grep -c '^  class CAirstrike$' "$tmp/src/sample_levels.txt")" = 1 ] || fail "the fixture's air strike"
"$mklevel" "$tmp/src/sample_levels.txt" "$tmp/out" >/dev/null || fail "mklevel"
cp "$tmp/out"/DESERT2.* "$tmp/gear/"
ironvale_disc "$tmp/disc" ironvale_hero_probe "$levels" "$tmp/gear"

# The script counts from D, the hero at rest by then (checked below):
# triangle (use) at D + 200; R1 held from D + 230 to D + 350; triangle
# again at D + 600 leaves the gun. From G = D + 620 the grenade: the stick forward
# for 26 frames (the hero runs to about z 30, the stone wall 30 ahead), the
# aim pitched down for 16 frames, R2 pressed fully at G + 50 (a throw of
# 250 units a second), and from G + 100 the stick forward again for 32
# frames: the hero stops about 7 short of where the grenade rests at the
# wall's foot, inside its blast, before its 2 s fuse ends. From A = G + 260
# the air strike: right on the pad twice (the weapons cycle from the one in
# the hand through the rifle to the air strike), then R1 held for 90
# frames with the aim on the stone wall's foot 10 ahead. From A + 180 the
# stick back for 52 frames: the hero, hurt by the grenade, runs back over
# the health pack at its start.
D=$ironvale_pad_start
mount=$((D + 200))
fire=$((D + 230))
release=$((D + 350))
G=$((D + 620))
A=$((G + 260))
{
  echo "$mount 0 +triangle"
  echo "$((mount + 4)) 0 -triangle"
  echo "$fire 0 +r1"
  echo "$release 0 -r1"
  echo "$((G - 20)) 0 +triangle"
  echo "$((G - 16)) 0 -triangle"
  echo "$G 0 ly=0"
  echo "$((G + 26)) 0 ly=128"
  echo "$((G + 30)) 0 ry=255"
  echo "$((G + 46)) 0 ry=128"
  echo "$((G + 50)) 0 +r2"
  echo "$((G + 54)) 0 -r2"
  echo "$((G + 100)) 0 ly=0"
  echo "$((G + 132)) 0 ly=128"
  echo "$((A - 40)) 0 +right"
  echo "$((A - 36)) 0 -right"
  echo "$((A - 10)) 0 +right"
  echo "$((A - 6)) 0 -right"
  echo "$A 0 +r1"
  echo "$((A + 90)) 0 -r1"
  echo "$((A + 180)) 0 ly=255"
  echo "$((A + 232)) 0 ly=128"
} >"$tmp/gear.pad"
frames=$((A + 300))
# PNGs: the grenade's resting place just before its blast and as it bursts
# (its particles show a few frames after it goes off), the wall's foot
# before the air strike and as its last missile bursts there.
calm=$((G + 180))
burst="$((G + 186)),$((G + 188)),$((G + 190)),$((G + 192))"
strike_calm=$((A + 50))
strike_burst="$((A + 170)),$((A + 172)),$((A + 174)),$((A + 176))"
run() { "$ps2run" --disc "$tmp/disc" --out "$tmp/$1" --frames "$frames" \
  --png "$calm,$burst,$strike_calm,$strike_burst" --pad "$tmp/gear.pad" >/dev/null 2>&1 ||
  fail "$1: exit code"; }
run gear1 &
run gear2 &
wait

log="$tmp/gear1/session.log"
! grep -q 'FILE: ' "$log" || fail "a fatal error: $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
loaded=$(ironvale_read "$log")
ironvale_settled "$log" "$D"

# heard FROM TO HZ: the tone is 0.02 or more of the sound in one of the
# 0.2 s windows, every 4th frame, from FROM to TO (the level's music plays
# under it).
heard() { tone_heard "$tone_probe" "$tmp/gear1/sound.wav" "$3" "$1" "$2" 4 12 0.02; }
# first_heard FROM TO HZ: the first window's frame, or -1.
first_heard() { tone_first "$tone_probe" "$tmp/gear1/sound.wav" "$3" "$1" "$2" 4 12 0.02; }

# --- The health pack stays under a hero at full health: no "PickUpHealth"
# (3,600 Hz) until the hurt hero comes back to it. The ammunition box is
# taken as the level starts ("PickUpitem", 4,200 Hz) and again when it is
# back 10 s later.
heard "$loaded" $((A + 180)) 3600 && fail "PickUpHealth played for a hero at full health"
first=$(first_heard "$loaded" $((loaded + 60)) 4200)
[ "$first" -ge 0 ] || fail "no PickUpitem as the level starts"
heard $((first + 20)) $((first + 560)) 4200 && fail "PickUpitem again before the box is back"
heard $((first + 570)) $((first + 640)) 4200 || fail "no PickUpitem when the box is back 10 s later"

# --- The grenade: "Grenade Throw" (2,000 Hz) as it leaves the hand, none
# before; it goes off once, 2 s later, where it rests at the stone wall's
# foot (its near face at z 60); the hero standing in the blast loses 2 of
# its 6 health there and then.
throw=$(first_heard $((G + 40)) $((G + 100)) 2000)
[ "$throw" -ge 0 ] || fail "no Grenade Throw"
heard "$loaded" "$G" 2000 && fail "Grenade Throw before the throw"
[ "$(grep -c '^EE: grenade: ' "$log")" = 1 ] || fail "$(grep -c '^EE: grenade: ' "$log") grenades went off, not 1"
read -r boom gx gy gz <<<"$(awk '/^EE: grenade: / { print $4, $8, $9, $10; exit }' "$log")"
[ -n "${boom:-}" ] || boom=0
awk -v x="${gx:-99}" -v y="${gy:-99}" -v z="${gz:-0}" 'BEGIN { exit !(x > -10 && x < 10 && y < 0 && z > 50 && z <= 60) }' ||
  fail "the grenade went off at ${gx:-} ${gy:-} ${gz:-}, not at the wall's foot"
# Its burst (bright yellow and white) shows where it rested: over the
# wall's foot ahead of the hero, x 250 to 390, lines 300 to 380 on the
# screen; nothing of the kind there before the blast.
# bright FRAMES X0 X1 Y0 Y1: the most bright yellow and white points (every
# 6th pixel of the box) in any of the frames (a comma list).
bright() {
  local f n most=0
  for f in ${1//,/ }; do
    n=$("$probe" "$(printf '%s/gear1/frame_%06d.png' "$tmp" "$f")" \
      $(for y in $(seq "$4" 6 "$5"); do for x in $(seq "$2" 6 "$3"); do echo "$x $y"; done; done) |
      rgb | awk '$2 >= 240 && $3 >= 180 { n++ } END { print n + 0 }')
    [ "$n" -gt "$most" ] && most=$n
  done
  echo "$most"
}
[ "$(bright "$calm" 250 390 300 380)" = 0 ] || fail "a burst at the wall's foot before the blast"
[ "$(bright "$burst" 250 390 300 380)" -ge 10 ] || fail "no burst at the wall's foot: $(bright "$burst" 250 390 300 380) bright points"
# The hero's health (every 10th tick) before and after the blast.
health() { awk -v f="$1" -v after="$2" '/^EE: hero: frame/ && (after ? $4 > f : $4 < f) { h = $NF; if (after) { print h; exit } } END { if (!after) print h }' "$log"; }
before=$(health "$boom" 0)
after=$(health "$boom" 1)
[ "$before" = 6.00 ] || fail "the hero's health before the blast: $before"
[ "$after" = 4.00 ] || fail "the hero's health after the blast: $after (6.00 before)"

# --- The minigun: "Minigun Spin Up" (3,000 Hz) as fire is held, its shots
# (4,400 Hz) once it has spun up, "Minigun Spin Down" (3,300 Hz) after the
# release, none of them before the fire.
heard "$loaded" "$fire" 3000 && fail "Minigun Spin Up before the fire"
up=$(first_heard "$fire" $((fire + 40)) 3000)
[ "$up" -ge 0 ] || fail "no Minigun Spin Up"
shot=$(first_heard "$fire" "$release" 4400)
[ "$shot" -gt "$up" ] || fail "the minigun's shots ($shot) not after its spin up ($up)"
down=$(first_heard "$release" $((release + 40)) 3300)
[ "$down" -ge 0 ] || fail "no Minigun Spin Down after the release"
heard "$loaded" "$release" 3300 && fail "Minigun Spin Down before the release"

# --- The air strike: the targeting tone (5,000 Hz) while the aim is held
# on the spot, none before; after a second of it the confirmation (5,400
# Hz) and the strike (5,800 Hz), and six missiles going off 20 ticks apart
# (the strike's 2 s over its 6 shots), the first 25 units from the spot
# towards the hero, the last on the spot: each within the sideways spread
# (5) and the trails' turns of the line from the hero (x 0) to the wall's
# foot (z 60), walking from the hero's side to the spot.
heard "$loaded" "$A" 5000 && fail "the targeting tone before the aim is held"
aimed=$(first_heard "$A" $((A + 30)) 5000)
[ "$aimed" -ge 0 ] || fail "no targeting tone"
confirmed=$(first_heard $((A + 50)) $((A + 100)) 5400)
[ "$confirmed" -ge $((aimed + 40)) ] || fail "the confirmation at $confirmed, not a second after the targeting ($aimed)"
heard $((confirmed - 8)) $((confirmed + 20)) 5800 || fail "no strike sound with the confirmation"
heard "$loaded" $((A + 50)) 5400 && fail "the confirmation before the hold time"
grep '^EE: rocket: ' "$log" >"$tmp/rockets"
[ "$(wc -l <"$tmp/rockets")" = 6 ] || fail "$(wc -l <"$tmp/rockets") missiles went off, not 6"
awk '{ t = $4; x = $8; z = $10
       if (NR > 1 && (t - last < 17 || t - last > 23)) { print "missile " NR " " t - last " ticks after the one before"; bad = 1 }
       if (x < -8 || x > 8 || z < 28 || z > 62) { print "missile " NR " at " x " " z; bad = 1 }
       if (NR == 1) first = z; lastz = z; last = t }
     END { if (NR && lastz - first < 15) { print "the line runs from z " first " to " lastz; bad = 1 }; exit bad }' \
  "$tmp/rockets" >"$tmp/rockets.bad" || fail "the strike's line: $(tr '\n' ' ' <"$tmp/rockets.bad")"
# The last missile's burst (as "Explode" answers its "RPG_Boom") at the
# wall's foot ahead, x 190 to 340, lines 280 to 370; none there before.
[ "$(bright "$strike_calm" 190 340 280 370)" = 0 ] || fail "a burst at the wall's foot before the strike"
[ "$(bright "$strike_burst" 190 340 280 370)" -ge 10 ] ||
  fail "no burst of the last missile: $(bright "$strike_burst" 190 340 280 370) bright points"

# --- Back over the pack, hurt: "PickUpHealth" plays and the hero's health
# is whole again.
healed=$(first_heard $((A + 180)) "$frames" 3600)
[ "$healed" -ge 0 ] || fail "no PickUpHealth for the hurt hero back on the pack"
[ "$(awk '/^EE: hero: frame/ { h = $NF } END { print h }' "$log")" = 6.00 ] || fail "the hero's health not whole after the pack"

# --- Two runs: the same pictures and the same sound.
cmp -s <(grep '^gs: frame' "$log") <(grep '^gs: frame' "$tmp/gear2/session.log") || fail "two runs' frames differ"
cmp -s "$tmp/gear1/sound.wav" "$tmp/gear2/sound.wav" || fail "two runs' sound differs"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale gear end to end: all passed (DESERT2 at frame $loaded, pickup at $first, spin up $up, shots $shot, spin down $down, throw $throw, blast at tick $boom, targeting $aimed, strike $confirmed, healed $healed)"
