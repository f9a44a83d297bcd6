#!/usr/bin/env bash
# A soldier's fight end to end, played with ps2run and ironvale_hero_probe:
# a DESERT2 of its own (mklevel) with a floor at y = 0, a low wall 9 high
# and 6 wide 36 ahead of the hero, a navigation area over the floor, and
# - soldier A, 30 to the right and 70 ahead, whose first state is a crouch
#   "cover" behind the low wall (rank 1, firing, no grenades);
# - soldier B, 30 behind A, with no state;
# - an "EventTester" that wakes both as the level starts;
# - a "boxTrigger" behind the hero whose event sets off an "Explode" (a frag
#   grenade's blast) at the cover: the controller script walks the hero back
#   into it once A has had time to fight.
# Checks, in the probe's lines:
# - A runs to the cover and crouches there: its feet end within 4 of the
#   cover's base and its head drops well below its standing height;
# - A fires at the hero from the cover: he pokes out (the crouch cover's
#   poke animations) and his clip loses rounds while he holds it;
# - the blast kills A: it plays a death animation, ends dead (activity 3),
#   and "BodyCountPlus" and "ManDown" are sent;
# - B, 30 away, hears "ManDown" and speaks;
# - a second play of the same disc gives the same frames.
# usage: ironvale_combat_e2e.sh PS2RUN MKDISC MKLEVEL LEVELDIR
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
levels=$4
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
LEVEL
  ironvale_fixture_resources floor soldier
  cat <<'LEVEL'
level level DESERT2_LEVEL texdict floor collision:floor nav
file DESERT2.0
LEVEL
  ironvale_fixture_entities
  cat <<'LEVEL'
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
  class boxTrigger
  id 904
  scope CSystemCommands
  cmd 1 real 0.2 0 0 u32 3 real 0 0.2 0 u32 0 real 0 0 0.2 u32 0 real 0 0 -30 u32 0
  scope boxTrigger
  cmd 0 str KillA
  cmd 2 u32 1
end
entity
  class Explode
  id 905
  scope CSystemCommands
  cmd 1 real 1 0 0 u32 3 real 0 1 0 u32 0 real 0 0 1 u32 0 real 0 3 44 u32 0
  scope Explode
  cmd 0 str KillA
  cmd 8 real 1.5
  cmd 11 u32 1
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
level >"$tmp/src/level.txt"
"$mklevel" "$tmp/src/level.txt" "$tmp/levels" >/dev/null || fail "mklevel"
ironvale_disc "$tmp/disc" ironvale_hero_probe "$levels" "$tmp/levels"

# DESERT2 is read at about frame 120; the hero walks back from frame 1000
# (A has fought for a while by then) into the box 25 to 35 behind him.
back=1000
frames=1200
{
  echo "$back 0 ly=255"
  echo "$((back + 120)) 0 ly=128"
} >"$tmp/combat.pad"
run() { "$ps2run" --disc "$tmp/disc" --out "$tmp/$1" --frames "$frames" --pad "$tmp/combat.pad" >/dev/null 2>&1 ||
  fail "$1: exit code"; }
run play1 &
run play2 &
wait
log="$tmp/play1/session.log"
for r in play1 play2; do
  [ -f "$tmp/$r/session.log" ] || fail "no session log ($r)"
  ! grep -q 'FILE: ' "$tmp/$r/session.log" || fail "a fatal error ($r): $(grep -A2 'FILE: ' "$tmp/$r/session.log" | tr '\n' ' ')"
done

# The soldier lines: frame, activity, animation, feet x y z, head height,
# speaking, rounds in the clip. A is the one whose feet start at x = 30,
# z = 70 (B stays at z = 100).
soldier() { awk -v who="$1" '/^EE: soldier: /{ far = ($12 > 85) ? "B" : "A"; if (far == who) print $4, $6, $8, $10, $11, $12, $14, $16, $24 }' "$log"; }
a=$(soldier A)
b=$(soldier B)
[ -n "$a" ] || fail "no lines of soldier A"
[ -n "$b" ] || fail "no lines of soldier B"

# A at the cover: within 4 of its base (0, 44) and crouched (head below
# 13.5, from 16 standing)
# on some line before the blast.
settled=$(echo "$a" | awk -v t="$back" '$1 < t && ($4 * $4 + ($6 - 44) * ($6 - 44)) < 16 && $7 < 13.5 { print $1; exit }')
[ -n "$settled" ] || fail "A never crouched at the cover: $(echo "$a" | awk -v t="$back" '$1 < t' | tail -2 | tr '\n' ' ')"
standing=$(echo "$a" | awk 'NR == 3 { print $7 }')
awk -v s="${standing:-0}" 'BEGIN { exit !(s > 14) }' || fail "A's standing head height: $standing"

# A pokes out of the cover (animations 30 to 41) and fires: his clip has
# fewer rounds on his last line alive than when he settled.
poked=$(echo "$a" | awk -v s="${settled:-0}" -v t="$back" '$1 >= s && $1 < t && $3 >= 30 && $3 <= 41 { print $3; exit }')
[ -n "$poked" ] || fail "A never poked out of the cover"
r0=$(echo "$a" | awk -v s="${settled:-0}" '$1 >= s { print $9; exit }')
r1=$(echo "$a" | awk '$2 == 0 { r = $9 } END { print r }')
awk -v a="${r0:-0}" -v b="${r1:-0}" 'BEGIN { exit !(b < a) }' || fail "A did not fire from the cover: rounds $r0 -> $r1"

# The blast kills A: a death animation (170-188), then dead.
dead=$(echo "$a" | awk '$2 == 3 { print $1; exit }')
[ -n "$dead" ] || fail "A is not dead: $(echo "$a" | tail -1)"
dying=$(echo "$a" | awk '$2 == 2 && $3 >= 170 && $3 <= 188 { print $3; exit }')
[ -n "$dying" ] || fail "no death animation played"
grep -q '^EE: hero event: BodyCountPlus$' "$log" || fail "no BodyCountPlus"
grep -q '^EE: hero event: ManDown$' "$log" || fail "no ManDown"

# B speaks after A's death.
spoke=$(echo "$b" | awk -v d="$dead" '$1 >= d - 20 && $8 == 1 { print $1; exit }')
[ -n "$spoke" ] || fail "B did not speak after ManDown"

# Two plays draw the same frames.
x=$(frame_hashes "$log")
y=$(frame_hashes "$tmp/play2/session.log")
[ -n "$x" ] || fail "no frame hashes"
[ "$x" = "$y" ] || fail "two plays draw different frames: $(diff <(echo "$x") <(echo "$y") | head -2 | tr '\n' ' ')"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale combat end to end: all passed (A crouched at frame $settled, fired $r0 -> $r1 rounds, dead at $dead, B spoke at $spoke)"
