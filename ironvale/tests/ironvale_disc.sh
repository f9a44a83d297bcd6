# Sourced by ironvale's end-to-end scripts, after platform/testing/e2e.sh,
# with $mkdisc set: discs that boot IRONVL/IRONVL.ELF.

# ironvale_disc OUT PROGRAM LEVELS FIXTURES [MKDISC ARGS...]: a disc at OUT
# booting PROGRAM as IRONVL/IRONVL.ELF with the IOP modules it loads, a
# stand-in menu that shows the vector it is given, and the sample levels of
# the folder LEVELS in IRONVL/LEVELS. When FIXTURES names a folder, its files
# take the place of DESERT2's.
ironvale_disc() {
  local out=$1 program=$2 levels=$3 fixtures=$4 f
  shift 4
  local args=()
  while IFS= read -r f; do
    if [ -n "$fixtures" ]; then
      case "$(basename "$f")" in DESERT2.*) continue ;; esac
    fi
    args+=(--file "IRONVL/LEVELS/${f#"$levels"/}=$f")
  done < <(find "$levels" -type f | sort)
  if [ -n "$fixtures" ]; then
    for f in "$fixtures"/*; do args+=(--file "IRONVL/LEVELS/$(basename "$f")=$f"); done
  fi
  "$mkdisc" --out "$out" --boot "IRONVL/IRONVL.ELF" --program "IRONVL/IRONVL.ELF=$program" "${args[@]}" "$@" \
    --iop-image "IRONVL/IOPRP270.IMG" --module "IRONVL/SIO2MAN.IRX=SIO2MAN" \
    --module "IRONVL/PADMAN.IRX=PADMAN" --module "IRONVL/LIBSD.IRX=LIBSD" \
    --module "IRONVL/SDRDRV.IRX=SDRDRV" --module "IRONVL/VXA.IRX=VXA" \
    --program "PORTAL/PORTAL.ELF=disc_exit" || fail "mkdisc $out"
}

# ironvale_fixture_entities: the entities that begin a fixture DESERT2.0 of
# its own, after its "file DESERT2.0" line: the preferences, the physics on
# the world DESERT2_WORLD, the surfaces, the simple camera, every gun the
# "rifle", and the world's render behaviour.
ironvale_fixture_entities() {
  cat <<'ENTITIES'
entity
  class UserPreference
  id 1
end
entity
  class FysxManager
  id 20
  scope FysxManager
  cmd 0 real 9.8
end
entity
  class collWorld
  id 21
  scope CSystemCommands
  cmd 0 str DESERT2_WORLD
end
entity
  class SurfaceList
  id 22
end
entity
  class simplecamera
  id 23
end
entity
  class weapons
  id 24
  scope weapons
  weapon 0 Model str rifle
  weapon 1 Model str rifle
  weapon 2 Model str rifle
  weapon 3 Model str rifle
  weapon 4 Model str rifle
  weapon 5 Model str rifle
  weapon 6 Model str rifle
  weapon 8 Model str rifle
  weapon 9 Model str rifle
  weapon 10 Model str rifle
end
# The world cleared to dark green (004000), its own ambient light off.
entity
  class ObrexWorld
  id 10
  scope ObrexWorld
  cmd 0 str iMsgDoRender
  cmd 5 u32 1
  cmd 7 u32 4
  cmd 8 u32 5
  cmd 16 u32 0
  cmd 23 u32 0xFF004000
  cmd 26 real 0.1
  cmd 27 real 65
  cmd 32 real 0
end
ENTITIES
}

# The sample DESERT2 (and the fixtures made from it) is read through by about
# frame 220 ("done reading DESERT2.0"), after the three short attract levels
# and its own assets. The end-to-end scripts' controller scripts count from
# ironvale_fixture_resources WORLD [soldier]: the lines a fixture level text
# of its own begins DESERT2.dat with: every gun the "rifle" clump, then
# "file DESERT2.dat" and the texture dictionary, the rifle, the world named
# WORLD and the hero's figure and animations; with "soldier", also the
# soldier's figure and animations.
ironvale_fixture_resources() {
  cat <<RESOURCES
# The hero's gun: every weapon it holds is this rifle.
clump rifle
  box -0.2 -0.2 -0.5 0.2 0.2 3 box
  frame fire 0 0 3
end
file DESERT2.dat
engine tex DESERT2_TXD vxID_TEXDICTIONARY texdict
engine rifle RIFLE vxID_CLUMP rifle
engine world DESERT2_WORLD vxID_WORLD $1
engine hero HERO vxID_CLUMP hero
engine heroanim HEROANIM ANIM_CAT heroanim
engine heromsganim HEROMSGANIM TEXT heromsganim
RESOURCES
  [ "${2:-}" != soldier ] || cat <<'RESOURCES'
engine V001_Run V001_RUN vxID_CLUMP soldier
engine thugenemy THUGENEMY ANIM_CAT soldieranim
engine thugenemymsg THUGENEMYMSG TEXT soldiermsganim
RESOURCES
}

# ironvale_fixture_end: the lines that end a fixture DESERT2.0 of its own:
# the controller, then the running section that starts the system.
ironvale_fixture_end() {
  cat <<'END'
entity
  class PS2Controller
  id 3
  scope PS2Controller
  cmd 3 u32 1
  cmd 8 u32 1
  cmd 9 u32 1
end
running
custom StartSystem
END
}

# ironvale_pad_start, a fixed frame (a script is written before its play):
# the level read and its hero at rest by then. Their checks count from the
# frame the level was read in each play (ironvale_read).
ironvale_pad_start=270

# ironvale_read LOG: the frame on which LOG's session read DESERT2.0 through
# (its first "done reading DESERT2.0"); -1 when never.
ironvale_read() { frame_of_line "$1" 'EE: done reading DESERT2.0'; }

# ironvale_settled LOG START [FRAMES]: a check that LOG's session read
# DESERT2.0 through FRAMES (25 unless given) or more before frame START, where
# its controller script starts; a failure names the frames (status 1).
ironvale_settled() {
  local read
  read=$(ironvale_read "$1")
  if [ "$read" -ge 0 ] && [ $((read + ${3:-25})) -le "$2" ]; then
    pass
  else
    fail "$1: DESERT2.0 read through at frame $read, not ${3:-25} frames or more before the controller script's start at $2"
    return 1
  fi
}
