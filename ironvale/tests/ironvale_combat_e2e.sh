#!/usr/bin/env bash
# A soldier's fight end to end, played with ps2run and ironvale_hero_probe:
# a DESERT2 of its own (mklevel) with a floor at y = 0, a low wall 9 high
# and 6 wide 36 ahead of the hero, a navigation area over the floor, the
# HUD's health strip and reserve-round count, the fight's sounds as tones,
# and
# - soldier A, 30 to the right and 70 ahead, whose first state is a crouch
#   "cover" behind the low wall (rank 1, a marksman, firing, no grenades);
# - soldier B, 30 behind A, with no state;
# - an "EventTester" that wakes both as the level starts;
# - the hero holding weapon 0, with an empty reserve of the soldiers' rifle.
# The controller script turns the hero toward where A's right arm shows
# when he pokes out to his right, fires twice as he does, then takes the
# soldiers' rifle in hand and runs to where A's gun fell.
# Checks, in the probe's lines, the pictures and the sound:
# - A runs to the cover and crouches there: its feet end within 4 of the
#   cover's base and its head drops well below its standing height;
# - A pokes out (the crouch cover's poke animations) and fires at the hero:
#   his fire sound, a flash at his muzzle, the hero's health falls and the
#   HUD's health strip shortens;
# - the hero's two shots each hit A's arm (a limb: weight 1, then 2): A
#   plays a death animation and ends lying (his head about 1 above the
#   floor, his figure gone from above the wall), "Enemy Death" is heard,
#   "BodyCountPlus" and "ManDown" are sent;
# - B, 60 away, hears "ManDown" and says his line;
# - A's rifle lies on the floor as a pickup of weapon 3; the hero running
#   over it hears "PickUpWeapon" and the reserve count rises from 0 to 10;
# - a second play of the same disc gives the same frames and sound.
# usage: ironvale_combat_e2e.sh PS2RUN MKDISC MKLEVEL LEVELDIR MKWAVEDICT TONE_PROBE PIXEL_PROBE
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
levels=$4
mkwavedict=$5
tone_probe=$6
pixel_probe=$7
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

level() {
  cat <<'LEVEL'
world floor
floor -150 -50 150 150 0 10 floor 808080 default_surface
box -3 0 36 3 9 38 box 8C8C8C stone
end
astar nav floor 10
  area side -100 -40 -50 140
  area main -50 -40 100 140
  link side main
    point -50 0 100 -40 0 100
  link main side
    point -50 0 110 -60 0 110
end
# The hero's gun: the rifle with its muzzle looking 14.3 degrees up (the
# fixture's hero, a tenth of a soldier's size, holds its gun level at its
# waist and does not pitch it with its aim), so that its shots reach the
# right arm of a soldier poking out to his right from the cover.
clump herorifle
  box -0.2 -0.2 -0.5 0.2 0.2 3 box
  frame fire 0 0 3 -14.3
end
# The soldiers' gun: the rifle with a rigid body of two points, so that a
# dropped one lies as a pickup.
clump soldierrifle
  box -0.2 -0.2 -0.5 0.2 0.2 3 box
  frame fire 0 0 3
  simplex "0 2 0 0 0 0 0 2.5"
end
LEVEL
  ironvale_fixture_resources floor soldier
  cat <<'LEVEL'
engine herorifle HERORIFLE vxID_CLUMP herorifle
engine soldierrifle SOLDIERRIFLE vxID_CLUMP soldierrifle
engine desert_shots DESERT2_SHOTS vxID_TEXDICTIONARY shottex
engine desert_hud DESERT2_HUD vxID_TEXDICTIONARY hudtex
level level DESERT2_LEVEL texdict floor collision:floor nav
embed sounds SOUNDS vxaID_WAVEDICT sounds.dict
file DESERT2.0
LEVEL
  # The soldiers' gun (weapon 3, the ranks' own) and the hero's (weapon 0):
  # true (the shared fixture's guns spread by their default accuracy of
  # 100 and do no harm), 300 a second over 150; a soldier's hit costs the
  # hero 0.5 of its 6; the hero's fires 5 a second and pushes a soldier it
  # hits lightly.
  # The physics with the sample's settings for rigid bodies (damping, rest
  # after 20 quiet steps), which the shared fixture leaves out: a dropped
  # gun falls to the floor.
  ironvale_fixture_entities |
    sed '/^  scope FysxManager$/,/^end$/ s/^  cmd 0 real 9.8$/&\n  cmd 2 real 0.002\n  cmd 3 real 0.004\n  cmd 4 u32 20/' |
    sed 's/^  weapon 0 Model str rifle$/  weapon 0 Model str herorifle/; s/^  weapon 3 Model str rifle$/  weapon 3 Model str soldierrifle/' | sed '/^  weapon 10 Model str rifle$/a\
  weapon 0 FireRate real 5\
  weapon 0 ImpactForce real 20\
  weapon 0 AccuracyFloor real 1\
  weapon 0 BulletSpeed real 30\
  weapon 0 Range real 15\
  weapon 0 FireSound str "Hero Rifle"\
  weapon 3 AccuracyFloor real 1\
  weapon 3 BulletSpeed real 30\
  weapon 3 Range real 15\
  weapon 3 ClipSize u32 10\
  weapon 3 Damage real 50\
  weapon 3 FireSound str "Rifle Fire"'
  cat <<'LEVEL'
# Rank 1 is a marksman (accuracy 1): his shots go where he aims. (With the
# ranks' 0.95 they spread by up to 2 units at 44, where the fixture's hero
# is a target 0.4 wide.)
entity
  class enemyRanking
  id 908
  scope enemyRanking
  cmd 31 real 1
end
# The HUD's health strip (white, 128 long at full health, bottom left) and
# the count of reserve rounds (bottom right).
entity
  class HudBar
  id 909
  scope Hud
  cmd 3 u32 40
  cmd 4 u32 424
  scope HudBar
  cmd 0 str hudbar
  cmd 3 str setHealthBar
end
entity
  class HudCounter
  id 910
  scope Hud
  cmd 3 u32 560
  cmd 4 u32 420
  cmd 5 real 0.4
  scope HudCounter
  cmd 0 str "%d"
  cmd 7 str setAmmoClips
end
# The hero holds weapon 0 and has a clip of the soldiers' weapon 3.
entity
  class InitialLoad
  id 907
  scope InitialLoad
  cmd 0 u32 0
  cmd 1 u32 1
  cmd 4 u32 1
end
entity
  class hero
  id 80
  scope CSystemCommands
  cmd 0 str HERO
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 0 0 0 u32 0
end
entity
  class strategy
  id 900
  scope strategy
  cmd 0 str S_A
  cmd 4 real 30
end
entity
  class cover
  id 901
  scope CSystemCommands
  cmd 0 str RIFLE
  cmd 1 real -1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 -1 u32 0 real 0 2 40 u32 0
  scope cover
  cmd 0 str C_A
  cmd 1 u32 0
end
entity
  class Cenemy1
  id 902
  scope CSystemCommands
  cmd 0 str V001_RUN
  cmd 1 real -1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 -1 u32 0 real 30 0 70 u32 0
  cmd 4 u32 1
  scope Cenemy1
  cmd 0 str _wave1
  cmd 2 u32 1
  cmd 4 u32 0
  cmd 5 str S_A
  cmd 6 str C_A
  cmd 9 u32 1
end
entity
  class Cenemy1
  id 903
  scope CSystemCommands
  cmd 0 str V001_RUN
  cmd 1 real -1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 -1 u32 0 real 30 0 100 u32 0
  cmd 4 u32 1
  scope Cenemy1
  cmd 0 str _wave1
end
entity
  class EventTester
  id 906
  scope EventTester
  cmd 0 str _wave1
  cmd 1 u32 1
end
LEVEL
  ironvale_fixture_end
}

mkdir -p "$tmp/src" "$tmp/levels"
# The fight's sounds as tones: the soldiers' shots 1,200 Hz, the hero's
# 2,400, a soldier hit 500, killed 700, "man down" 900, a gun picked up
# 3,000.
"$mkwavedict" "$tmp/src/sounds.dict" --name sounds "Rifle Fire=tone:1200:0.1:11025" \
  "Hero Rifle=tone:2400:0.1:11025" "Enemy Hit 1=tone:500:0.2:11025" "Enemy Hit 2=tone:500:0.2:11025" \
  "Enemy Death 1=tone:700:0.4:11025" "Enemy Death 2=tone:700:0.4:11025" \
  "ENVO_mandown1=tone:900:0.5:11025" "ENVO_mandown2=tone:900:0.5:11025" "ENVO_mandown3=tone:900:0.5:11025" \
  "PickUpWeapon=tone:3000:0.3:11025" || fail "mkwavedict"
level >"$tmp/src/level.txt"
"$mklevel" "$tmp/src/level.txt" "$tmp/levels" >/dev/null || fail "mklevel"
ironvale_disc "$tmp/disc" ironvale_hero_probe "$levels" "$tmp/levels"

# The controller script, in frames of the play (the level is read at about
# frame 176; A settles at the cover about 150 frames later, pokes out to
# his left and back, then to his right, firing, from about frame 700):
#   400-426  the aim to the left (the hero turns on the spot once it is 30
#            degrees off), 470-490 back to the right: the hero faces 0.19
#            radians left of ahead, the line of his muzzle (looking 14.3
#            degrees up) through A's right arm as he pokes out to his right;
#   720, 732 R1: two shots, 12 frames apart (the rifle's 5 a second);
#   820      right on the pad: the next weapon, the soldiers' rifle;
#   850-888  the stick forward: the hero runs 45 to where A's rifle lies.
frames=${FRAMES:-900}
cat >"$tmp/combat.pad" <<'PAD'
400 0 rx=0
426 0 rx=128
470 0 rx=255
490 0 rx=128
720 0 +r1
724 0 -r1
732 0 +r1
736 0 -r1
820 0 +right
824 0 -right
850 0 ly=0
888 0 ly=128
PAD
# The pictures: the HUD before and after A's first hit on the hero, his
# muzzle flash (a shot at frame s shows in the picture of s + 5) and A's
# place above the wall once he is dead.
pngs="700,706,708,709,710,711,712,730,800"
run() { "$ps2run" --disc "$tmp/disc" --out "$tmp/$1" --frames "$frames" --pad "$tmp/combat.pad" --png "$pngs" >/dev/null 2>&1 ||
  fail "$1: exit code"; }
run play1 &
run play2 &
wait
log="$tmp/play1/session.log"
for r in play1 play2; do
  [ -f "$tmp/$r/session.log" ] || fail "no session log ($r)"
  ! grep -q 'FILE: ' "$tmp/$r/session.log" || fail "a fatal error ($r): $(grep -A2 'FILE: ' "$tmp/$r/session.log" | tr '\n' ' ')"
done

# Frames below are the play's ("gs: frame"), as the pictures and the sound
# count them. The soldier lines: frame, activity, animation, feet x y z,
# head height, speaking, rounds in the clip, hit weight. A is the one whose
# feet start at x = 30, z = 70 (B stays at z = 100).
soldier() {
  awk -v who="$1" '/^gs: frame /{ f = $3 } /^EE: soldier: /{ far = ($12 > 85) ? "B" : "A"
    if (far == who) print f, $6, $8, $10, $11, $12, $14, $16, $24, $26 }' "$log"
}
# at PATTERN: the frame of the first line matching PATTERN ("" when none).
at() { awk -v want="$1" '/^gs: frame /{ f = $3 } $0 ~ want { print f; exit }' "$log"; }
a=$(soldier A)
b=$(soldier B)
[ -n "$a" ] || fail "no lines of soldier A"
[ -n "$b" ] || fail "no lines of soldier B"
png() { printf '%s/play1/frame_%06d.png' "$tmp" "$1"; }
# count PICTURE X0 X1 Y0 Y1 CLASS: the pixels of a class in the box (both
# ends in, every other row): the flash (250, 229, 160 at its full, additive
# over what is behind), the strip's white, the figures' black.
count() {
  local pts=() x y
  for ((y = $4; y <= $5; y += 2)); do for ((x = $2; x <= $3; x++)); do pts+=("$x" "$y"); done; done
  "$pixel_probe" "$(png "$1")" "${pts[@]}" | rgb | awk -v class="$6" '
    class == "flash" && $2 >= 250 && $3 >= 220 && $4 >= 140 { n++ }
    class == "white" && $2 >= 200 && $3 >= 200 && $4 >= 200 { n++ }
    class == "black" && $2 < 24 && $3 < 24 && $4 < 24 { n++ }
    END { print n + 0 }'
}
# tone HZ FROM TO: the share of HZ in the sound of frames FROM to TO.
tone() { tone_share "$tone_probe" "$tmp/play1/sound.wav" "$@"; }
# heard HZ FROM TO WHAT: a check that the tone is clearly in the window.
heard() {
  local share
  share=$(tone "$1" "$2" "$3")
  awk -v s="$share" 'BEGIN { exit !(s >= 0.2) }' || fail "$4 not heard ($1 Hz from frame $2 to $3: share $share)"
}

# --- A at the cover: within 4 of its base (0, 44) and crouched (head below
# 13.5, from 16 standing) before he first fires.
shot1=$(at '^EE: soldier shot: ')
[ -n "$shot1" ] || fail "A never fires"
settled=$(echo "$a" | awk -v t="${shot1:-0}" '$1 < t && ($4 * $4 + ($6 - 44) * ($6 - 44)) < 16 && $7 < 13.5 { print $1; exit }')
[ -n "$settled" ] || fail "A never crouched at the cover: $(echo "$a" | awk -v t="${shot1:-0}" '$1 < t' | tail -2 | tr '\n' ' ')"
standing=$(echo "$a" | awk 'NR == 3 { print $7 }')
awk -v s="${standing:-0}" 'BEGIN { exit !(s > 14) }' || fail "A's standing head height: $standing"

# --- A pokes out of the cover (animations 30 to 41) and fires at the hero:
# his sound (1,200 Hz) from the frame of his first shot, none in the 20
# frames before; his muzzle's flash beside the wall in the picture five
# frames on (none in the one before); the hero's health falls while A fires
# and before the hero does, and the HUD's strip (white along line 399 from
# x 40, 128 long at 6) no longer reaches x 162 (117 long at 5.5).
poked=$(echo "$a" | awk -v s="${settled:-0}" -v t="${shot1:-0}" '$1 >= s && $1 <= t && $3 >= 30 && $3 <= 41 { print $3; exit }')
[ -n "$poked" ] || fail "A did not poke out of the cover to fire"
if [ -n "$shot1" ]; then
  heard 1200 "$shot1" $((shot1 + 8)) "A's shot"
  quiet=$(tone 1200 $((shot1 - 20)) $((shot1 - 2)))
  awk -v s="$quiet" 'BEGIN { exit !(s < 0.05) }' || fail "A's shot heard before he fires (share $quiet)"
  [ $((shot1 + 5)) -le 712 ] && [ $((shot1 + 4)) -ge 706 ] || fail "A's first shot at frame $shot1, away from the pictures 706-712"
  n=$(count $((shot1 + 5)) 240 400 200 330 flash)
  [ "$n" -ge 20 ] || fail "$n flash pixels at A's muzzle in frame $((shot1 + 5))"
  n=$(count $((shot1 + 4)) 240 400 200 330 flash)
  [ "$n" = 0 ] || fail "a flash before A's shot ($n pixels in frame $((shot1 + 4)))"
fi
hero_shot1=$(at '^EE: hero shot: ')
[ -n "$hero_shot1" ] || fail "the hero never fires"
hurt=$(awk -v t="${hero_shot1:-0}" '/^gs: frame /{ f = $3 } /^EE: hero: frame/ && f < t && $NF + 0 < 6 { print f, $NF; exit }' "$log")
[ -n "$hurt" ] || fail "the hero's health did not fall under A's fire"
strip() { count "$1" 160 164 397 401 white; }
[ "$(strip 700)" -ge 10 ] || fail "the health strip is not whole before A fires: $(strip 700) white pixels at x 160-164"
[ "$(strip 730)" = 0 ] || fail "the health strip did not shorten: $(strip 730) white pixels at x 160-164 in frame 730"
[ "$(count 730 40 150 397 401 white)" -ge 300 ] || fail "no health strip in frame 730"

# --- The hero's two shots hit A's arm: his hit weight 1 (a limb), then 2
# and dying with a death animation (170-188), then dead (activity 3) and
# lying: his head about 1 above the floor. "Enemy Death" (700 Hz) is heard
# as he is killed; "BodyCountPlus" and "ManDown" are sent. His figure,
# above the wall left of it before, is gone from there once dead.
shots=$(grep -c '^EE: hero shot: ' "$log")
[ "$shots" = 2 ] || fail "the hero fired $shots shots, not 2"
limb=$(echo "$a" | awk '$10 == 1.0 { print $1; exit }')
[ -n "$limb" ] || fail "A was never hit in a limb alone (weight 1)"
dying=$(echo "$a" | awk '$2 == 2 && $3 >= 170 && $3 <= 188 && $10 == 2.0 { print $1; exit }')
[ -n "$dying" ] || fail "A did not die of a second limb hit with a death animation"
dead=$(echo "$a" | awk '$2 == 3 { print $1; exit }')
[ -n "$dead" ] || fail "A is not dead: $(echo "$a" | tail -1)"
echo "$a" | tail -1 | awk '{ exit !($2 == 3 && $7 < 2) }' || fail "A does not lie flat: $(echo "$a" | tail -1)"
killed=$(at '^EE: hero event: BodyCountPlus$')
[ -n "$killed" ] || fail "no BodyCountPlus"
[ -n "$killed" ] && heard 700 "$killed" $((killed + 20)) "\"Enemy Death\""
mandown=$(at '^EE: hero event: ManDown$')
[ -n "$mandown" ] || fail "no ManDown"
[ "$(count 710 280 340 196 250 black)" -ge 30 ] || fail "A's figure not above the wall in frame 710"
[ "$(count 800 280 340 196 250 black)" = 0 ] || fail "A's figure still above the wall in frame 800"

# --- B speaks after A's death: his "man down" line (900 Hz).
spoke=$(echo "$b" | awk -v d="${killed:-0}" '$1 >= d && $8 == 1 { print $1; exit }')
[ -n "$spoke" ] || fail "B did not speak after ManDown"
[ -n "$mandown" ] && heard 900 "$mandown" $((mandown + 25)) "B's \"man down\""

# --- A's rifle lies on the floor as a pickup of weapon 3 (kind 3); the hero
# runs over it: "PickUpWeapon" (3,000 Hz) and the reserve count 0 -> 10.
lying=$(awk '/^EE: pickup: / && $6 == 3 && $8 == 3 && $11 < 2 { print; exit }' "$log")
[ -n "$lying" ] || fail "A's rifle never lay on the floor as a pickup"
clips=$(awk '/^gs: frame /{ f = $3 } /^EE: hero clips: /{ print f, $NF }' "$log")
echo "$clips" | awk 'NR == 1 { exit !($2 == 0) }' || fail "the reserve count does not start at 0 with the soldiers' rifle: $clips"
took=$(echo "$clips" | awk '$2 == 10 { print $1; exit }')
[ -n "$took" ] || fail "the reserve count never rose to 10: $(echo "$clips" | tr '\n' ' ')"
[ -n "$took" ] && heard 3000 "$took" $((took + 12)) "\"PickUpWeapon\""
left=$(awk '/^EE: hero clips: frame [0-9]+ 10$/ { t = 1; next } t && /^EE: pickup: / { print; exit }' "$log")
[ -z "$left" ] || fail "the rifle still lies there after it was taken: $left"

# --- Two plays draw the same frames and make the same sound.
x=$(frame_hashes "$log")
y=$(frame_hashes "$tmp/play2/session.log")
[ -n "$x" ] || fail "no frame hashes"
[ "$x" = "$y" ] || fail "two plays draw different frames: $(diff <(echo "$x") <(echo "$y") | head -2 | tr '\n' ' ')"
cmp -s "$tmp/play1/sound.wav" "$tmp/play2/sound.wav" || fail "two plays make different sound"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale combat end to end: all passed (A crouched at frame $settled, first fired at $shot1, hero hurt at ${hurt% *}, A hit at $limb, dead at $dead, B spoke at $spoke, rifle taken at $took)"
