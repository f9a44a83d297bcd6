#!/usr/bin/env bash
# The hero end to end, played with ps2run and ironvale_hero_probe on the
# sample disc: a controller script from DESERT2's load walks the hero, runs
# it at the wall, bashes the pane in front of it, fires, turns, dives and
# crouches; the probe prints the hero every 10th tick ("hero: frame ...")
# and its game events ("hero event: ..."). Fixtures of DESERT2, the sample
# one with entities added: a probe shot through the pane after the bash,
# three blasts that kill the hero, an event tester that ends the level.
# usage: ironvale_hero_e2e.sh PS2RUN MKDISC MKLEVEL LEVELSRC LEVELDIR PIXEL_PROBE TONE_PROBE
set -u
ps2run=$1
mkdisc=$2
mklevel=$3
level_src=$4
levels=$5
probe=$6
tone_probe=$7
. "$(dirname "${BASH_SOURCE[0]}")/../../platform/testing/e2e.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ironvale_disc.sh"

# fixture NAME: the sample DESERT2 with the entities on stdin added at the
# end of DESERT2.0, its files alone in $tmp/NAME.
fixture() {
  local name=$1
  mkdir -p "$tmp/src_$name" "$tmp/out_$name" "$tmp/$name"
  cp "$level_src"/* "$tmp/src_$name/"
  cat >"$tmp/src_$name/extra.txt"
  awk -v extra="$tmp/src_$name/extra.txt" '
    /^file / { desert0 = ($2 == "DESERT2.0") }
    desert0 && $0 == "running" { while ((getline l < extra) > 0) print l }
    { print }' "$level_src/sample_levels.txt" >"$tmp/src_$name/sample_levels.txt"
  "$mklevel" "$tmp/src_$name/sample_levels.txt" "$tmp/out_$name" >/dev/null || fail "mklevel $name"
  cp "$tmp/out_$name"/DESERT2.* "$tmp/$name/"
}

# The walk: a probe shot of no damage through the middle of the pane in
# front of the wall (z = 57), 5.5 s into the level: after the bash, before
# the hero fires.
fixture walk <<'EOF'
entity
  class TestShot
  id 990
  scope TestShot
  cmd 0 real 5.5
  cmd 1 real 0 5.5 50
  cmd 2 real 0 5.5 59
  cmd 3 u32 3
  cmd 4 real 0
end
EOF
# Three blasts of damage 2 (weapon 1) at the hero's middle (0, -1, 0), 1,
# 1.5 and 2 s into the level: 6 health in three hits.
fixture blast <<'EOF'
entity
  class TestBlast
  id 991
  scope TestBlast
  cmd 0 real 1
  cmd 1 real 0 -1 0
  cmd 2 real 10
  cmd 3 u32 1
  cmd 4 real 2
end
entity
  class TestBlast
  id 992
  scope TestBlast
  cmd 0 real 1.5
  cmd 1 real 0 -1 0
  cmd 2 real 10
  cmd 3 u32 1
  cmd 4 real 2
end
entity
  class TestBlast
  id 993
  scope TestBlast
  cmd 0 real 2
  cmd 1 real 0 -1 0
  cmd 2 real 10
  cmd 3 u32 1
  cmd 4 real 2
end
EOF
# The level's end, sent as the level is read (after the hero).
fixture end <<'EOF'
entity
  class EventTester
  id 994
  scope EventTester
  cmd 0 str iMsgEndOfLevel
  cmd 1 u32 1
end
EOF
for d in walk blast end; do ironvale_disc "$tmp/disc_$d" ironvale_hero_probe "$levels" "$tmp/$d"; done

# DESERT2 is read at frame L (after the three short attract levels); the
# controller script counts from D, 25 frames or more after L (checked
# below), the hero at rest until then. Its steps, in frames from D:
#   0-60       the left stick forward (1 s); released
#   130-220    forward again, on to the wall (1.5 s); released
#   240-245    circle: the bash at the pane
#   300-780    R1 held (8 s): shots 0.7 s apart, a reload after the sixth
#   800-830    the right stick right (0.5 s), 850-880 back left
#   910-970    the left stick left, cross pressed at 910 (the dive)
#   1080-1110  the left stick back
#   1140-1200  L1 held (crouch), released
D=$ironvale_pad_start
fire=$((D + 300)) turn=$((D + 800)) dive=$((D + 910)) crouch=$((D + 1140))
cat >"$tmp/walk.pad" <<EOF
$D 0 ly=0
$((D + 60)) 0 ly=128
$((D + 130)) 0 ly=0
$((D + 220)) 0 ly=128
$((D + 240)) 0 +circle
$((D + 245)) 0 -circle
$fire 0 +r1
$((fire + 480)) 0 -r1
$turn 0 rx=255
$((turn + 30)) 0 rx=128
$((turn + 50)) 0 rx=0
$((turn + 80)) 0 rx=128
$dive 0 lx=0
$dive 0 +cross
$((dive + 6)) 0 -cross
$((dive + 60)) 0 lx=128
$((D + 1080)) 0 ly=255
$((D + 1110)) 0 ly=128
$crouch 0 +l1
$((crouch + 60)) 0 -l1
EOF
walk_frames=$((crouch + 140))
run() { "$ps2run" --disc "$tmp/disc_$1" --out "$tmp/$2" --frames "$3" "${@:4}" >/dev/null 2>&1 || fail "$2: exit code"; }
run walk walk1 $walk_frames --pad "$tmp/walk.pad" --png $((D - 5)),$((turn - 5)),$((turn + 35)) &
run walk walk2 $walk_frames --pad "$tmp/walk.pad" &
wait

log="$tmp/walk1/session.log"
! grep -q 'FILE: ' "$log" || fail "a fatal error: $(grep -A2 'FILE: ' "$log" | tr '\n' ' ')"
loaded=$(ironvale_read "$log")
if ! ironvale_settled "$log" "$D"; then
  echo "$failures failures"
  exit 1
fi
png() { printf '%s/walk1/frame_%06d.png' "$tmp" "$1"; }

# hero_lines LOG FROM TO: the probe's hero lines of session frames FROM to
# TO, each as "FRAME STATE ANIM X Y Z YAW HEALTH".
hero_lines() {
  awk -v from="$2" -v to="$3" '/^gs: frame /{f=$3; next}
    /^EE: hero: frame / && f >= from && f <= to { print f, $6, $8, $10, $11, $12, $14, $16 }' "$1"
}
# field_at LOG FRAME N: field N of the first hero line at or after FRAME.
field_at() { hero_lines "$1" "$2" 1000000 | awk -v n="$3" 'NR == 1 { print $n }'; }
# heard LOG FROM TO HZ: a short tone of HZ plays between frames FROM and
# TO: in one of the 0.2 s windows from FROM on, 0.1 s apart, of the
# session's sound it is loud (RMS 1000 or more) and a good share (0.15 or
# more) of the sound. (Over a longer window the bursts of a tone that
# plays again and again cancel out in part.)
heard() { tone_heard "$tone_probe" "$(dirname "$1")/sound.wav" "$4" "$2" "$3" 6 12 0.15 1000; }

# --- At rest: state 0, anim 0, the feet on the floor (y = -2).
rest=$(hero_lines "$log" $((loaded + 5)) $((D - 1)))
[ -n "$rest" ] || fail "no hero lines before the script"
echo "$rest" | awk '$2 != 0 || $3 != 0 || $5 < -2.1 || $5 > -1.9 { bad = 1 } END { exit bad }' ||
  fail "at rest: $(echo "$rest" | tr '\n' ';')"
x0=$(field_at "$log" $((D - 20)) 4)
z0=$(field_at "$log" $((D - 20)) 6)
yaw0=$(field_at "$log" $((D - 20)) 7)
# The hero's colour in the middle third of the picture (columns 214-426),
# where the hero stands: the hues of its bones, tinted by the ambient light,
# are the only colours greener than red or bluer than green there below
# the horizon (above it the sky dome is blue); the floor, the walls and the
# boxes are grey or run from red to blue. Every pixel is looked at (the
# hero stands small, and its pose changes what a sparser grid meets): 8 or
# more of them (the picture without the hero has none).
middle=()
for ((y = 230; y < 448; y++)); do for ((x = 214; x < 426; x++)); do middle+=("$x" "$y"); done; done
coloured=$("$probe" "$(png $((D - 5)))" "${middle[@]}" | rgb |
  awk '$3 > $2 + 8 || ($4 > $3 + 8 && $1 != "000080") { n++ } END { print n + 0 }')
[ "$coloured" -ge 8 ] || fail "at rest: the hero is not in the picture's middle third ($coloured points)"

# --- The left stick forward for 1 s: running (state 2, a run animation
# 36-52), 40 or more ahead; footsteps heard and their particles sent;
# released, the hero stands (state 0) within 1 s.
read -r _ s a _ _ z _ <<<"$(hero_lines "$log" $((D + 50)) $((D + 60)) | tail -1)"
[ "${s:-}" = 2 ] && [ "${a:--1}" -ge 36 ] && [ "${a:--1}" -le 52 ] ||
  fail "the stick forward: state ${s:-none} anim ${a:-none}, not running"
awk -v z="${z:-0}" -v z0="${z0:-0}" 'BEGIN { exit !(z - z0 >= 40) }' || fail "the stick forward: z from $z0 to $z"
heard "$log" "$D" $((D + 70)) 250 && heard "$log" "$D" $((D + 70)) 320 || fail "no footsteps in the run"
steps=$(awk -v from="$D" -v to=$((D + 70)) '/^gs: frame /{f=$3} f >= from && f <= to && /^EE: hero event: FootStepParticles$/' "$log" | wc -l)
[ "$steps" -ge 1 ] || fail "no FootStepParticles in the run"
stood=$(hero_lines "$log" $((D + 61)) $((D + 120)) | awk '$2 == 0 { print $1; exit }')
[ -n "$stood" ] || fail "released, the hero does not stand within 1 s"

# --- Pushing on: the wall's face at z = 60; the hero stays 5.4 or more
# short of it.
far=$(hero_lines "$log" $((D + 130)) $((D + 240)) | awk 'BEGIN { m = -1e9 } $6 > m { m = $6 } END { print m }')
awk -v z="$far" 'BEGIN { exit !(z > 45 && z <= 54.6) }' || fail "pushing on at the wall: z reaches $far"

# --- The bash at the pane: "HeroBashing" sent, and the pane broken: the
# probe shot through its middle afterwards finds nothing.
bash_at=$(frame_of_line "$log" 'EE: hero event: HeroBashing')
[ "$bash_at" -ge $((D + 240)) ] && [ "$bash_at" -le $((D + 290)) ] ||
  fail "circle at the pane: HeroBashing at frame $bash_at"
expect_line "$log" 'EE: TestShot 5.50 from (0.0, 5.5, 50.0): no hit'

# --- R1 held: a vibration of the large motor a shot ("motors 0 100");
# the clip's six rounds without a reload, after the sixth the reload
# (anim 3), then firing again.
shots=$(awk -v from="$fire" -v to=$((fire + 490)) '/^gs: frame /{f=$3}
  f >= from && f <= to && / port 0 slot 0 motors 0 100$/ { print f }' "$log")
nshots=$(echo "$shots" | grep -c .)
[ "$nshots" -ge 7 ] || fail "R1 held: $nshots shots felt ($(echo "$shots" | tr '\n' ' '))"
sixth=$(echo "$shots" | sed -n 6p)
seventh=$(echo "$shots" | sed -n 7p)
reload=$(hero_lines "$log" "${sixth:-0}" "${seventh:-0}" | awk '$3 == 3 { print $1; exit }')
[ -n "$sixth" ] && [ -n "$seventh" ] && [ -n "$reload" ] ||
  fail "no reload (anim 3) between the sixth shot (${sixth:-none}) and the seventh (${seventh:-none})"
early=$(hero_lines "$log" "$fire" "${sixth:-0}" | awk '$3 == 3 { print $1; exit }')
[ -z "$early" ] || fail "a reload (anim 3) at frame $early before the sixth shot at ${sixth:-none}"

# --- The right stick turns the aim and the picture.
yaw1=$(field_at "$log" $((turn - 8)) 7)
yaw2=$(field_at "$log" $((turn + 35)) 7)
awk -v a="${yaw1:-0}" -v b="${yaw2:-0}" 'BEGIN { d = a - b; exit !(d > 0.2 || d < -0.2) }' ||
  fail "the right stick: aimYaw from $yaw1 to $yaw2"
[ "$(md5sum <"$(png $((turn - 5)))")" != "$(md5sum <"$(png $((turn + 35)))")" ] ||
  fail "the right stick: the picture does not turn"

# --- The dive: cross with the stick left (code 7): states 4, 5, then 0
# or 2; x 30 or more to the left (+x); the grunt (700 Hz) and the landing
# (160 Hz).
dive_lines=$(hero_lines "$log" "$dive" $((dive + 160)))
order=$(echo "$dive_lines" | awk '{ print $2 }' | uniq | tr '\n' ' ')
echo "$order" | grep -qE '(^| )4 (.* )?5 ' && [[ "$(echo "$dive_lines" | tail -1 | awk '{ print $2 }')" =~ ^[02]$ ]] ||
  fail "the dive: states $order"
xs=$(echo "$dive_lines" | awk 'NR == 1 { a = $4 } { b = $4 } END { print a, b }')
awk -v a="${xs% *}" -v b="${xs#* }" 'BEGIN { exit !(b - a >= 30) }' || fail "the dive: x from ${xs% *} to ${xs#* }"
heard "$log" $((dive - 2)) $((dive + 60)) 700 || fail "no grunt in the dive"
heard "$log" $((dive + 10)) $((dive + 160)) 160 || fail "no landing in the dive"

# --- L1 in the open: crouching (state 3); released, the hero stands up
# through anim 8.
crouched=$(hero_lines "$log" $((crouch + 15)) $((crouch + 60)) | awk '{ print $2 }' | sort -u | tr '\n' ' ')
[ "$crouched" = "3 " ] || fail "L1 held: states $crouched"
hero_lines "$log" $((crouch + 61)) $((crouch + 130)) | awk '$3 == 8 { found = 1 } END { exit !found }' ||
  fail "L1 released: no anim 8"

# --- Two runs: the same frames, sound and hero lines.
[ "$(frame_hashes "$log")" = "$(frame_hashes "$tmp/walk2/session.log")" ] || fail "two runs draw different frames"
cmp -s "$tmp/walk1/sound.wav" "$tmp/walk2/sound.wav" || fail "two runs' sound differs"
[ "$(grep '^EE: hero: ' "$log")" = "$(grep '^EE: hero: ' "$tmp/walk2/session.log")" ] ||
  fail "two runs' hero lines differ"

# --- Three blasts of damage 2: health falls with a small-motor vibration a
# hit; the hero dies (HeroIsDead, state 12), the picture goes off, the
# level restarts and the hero is back with health 6.
blast_frames=$((D + 560))
run blast blast $blast_frames --png "$(seq -s, "$D" 10 "$blast_frames")"
log="$tmp/blast/session.log"
bl=$(ironvale_read "$log")
healths=$(hero_lines "$log" "$bl" $((bl + 200)) | awk '{ print $8 }' | uniq | tr '\n' ' ')
[ "$healths" = "6.00 4.00 2.00 0.00 " ] || fail "the blasts: health $healths"
small=$(awk -v from="$bl" -v to=$((bl + 200)) '/^gs: frame /{f=$3}
  f >= from && f <= to && / port 0 slot 0 motors [1-9][0-9]* [0-9]+$/' "$log" | wc -l)
[ "$small" -ge 3 ] || fail "the blasts: $small small-motor PAD lines"
expect_line "$log" 'EE: hero event: HeroIsDead'
hero_lines "$log" "$bl" $((bl + 300)) | awk '$2 == 12 { found = 1 } END { exit !found }' || fail "no state 12"
dead=$(frame_of_line "$log" 'EE: hero event: HeroIsDead')
again=$(awk -v from="$dead" '/^gs: frame /{f=$3} f > from && /^EE: loadnig .*DESERT2/ { print f; exit }' "$log")
[ -n "$again" ] || fail "the level does not restart after the death (at $dead)"
# Five points of a picture between the death and the restart all black.
off=
for ((f = D; f <= blast_frames; f += 10)); do
  [ "$f" -gt "${dead:-0}" ] || continue
  [ -n "$again" ] && [ "$f" -ge "$again" ] && break
  dark=$("$probe" "$(printf '%s/blast/frame_%06d.png' "$tmp" "$f")" 320 224 100 100 540 100 100 350 540 350 |
    sort -u | tr '\n' ' ')
  [ "$dark" = "000000 " ] && off=$f && break
done
[ -n "$off" ] || fail "the picture does not switch off before the restart (at ${again:-never})"
back=$(hero_lines "$log" "${again:-999999}" 999999 | head -1)
[ "$(echo "$back" | awk '{ print $8 }')" = 6.00 ] || fail "after the restart: $back"

# --- The level's end: from then on the pad moves nothing; 3 s later the
# demo ends (the closing level END, its 10 s fade, then the hand-back) with
# reason 4, PORTAL's argument 9 "4".
cat >"$tmp/end.pad" <<EOF
$D 0 ly=0
EOF
# (The stand-in menu it hands back to ends the session with its own exit
# code.)
"$ps2run" --disc "$tmp/disc_end" --out "$tmp/end" --frames $((D + 900)) --pad "$tmp/end.pad" >/dev/null 2>&1
log="$tmp/end/session.log"
el=$(ironvale_read "$log")
zs=$(hero_lines "$log" "$D" $((D + 150)) | awk '{ print $6 }' | sort -u | tr '\n' ' ')
[ "$(echo "$zs" | wc -w)" = 1 ] || fail "after the level's end the pad still moves the hero: z $zs"
ended=$(frame_of_line "$log" 'EE: loadnig END.dat')
[ "$ended" -ge $((el + 170)) ] && [ "$ended" -le $((el + 200)) ] ||
  fail "the level ends (END read) at frame $ended, DESERT2 read at $el"
expect_line "$log" 'session: sceDemoEnd: exit reason 4, back to cdrom0:\PORTAL\PORTAL.ELF;1'
vec=$(sed -n 's/^session: args: "cdrom0:\\\\PORTAL\\\\PORTAL.ELF;1" //p' "$log")
[ "$(echo "$vec" | awk '{print $10}')" = '"4"' ] || fail "argument 9 of the vector: $vec"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ironvale hero end to end: all passed (DESERT2 at frame $loaded, the bash at $bash_at, $nshots shots," \
  "the reload at $reload, the picture off at $off, the restart at $again, the end at $ended)"
