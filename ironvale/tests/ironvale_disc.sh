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
