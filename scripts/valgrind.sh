#!/usr/bin/env bash
# Every test under valgrind's memcheck (not part of CI; see "Sanitizers and
# valgrind" in the README).
#
#   scripts/valgrind.sh [REGEX]     the tests whose CTest name matches REGEX
#                                   (default: all of them)
#
# Builds build-valgrind (RelWithDebInfo, the system's gcc; VALGRIND_TREE
# names another tree, VALGRIND_NO_BUILD=1 skips the build), then runs under
#
#   valgrind -q --error-exitcode=99 --leak-check=full
#            --errors-for-leak-kinds=definite --show-leak-kinds=definite
#            --trace-children=yes (not into the system's programs)
#
# 1. every GoogleTest case, in batches of up to BATCH (25) cases of one test
#    executable per valgrind process (one process per case, as CTest runs
#    them, costs valgrind's start-up 2,200 times over), and every other test
#    that runs one of our executables (the fuzz replays);
# 2. the end-to-end scripts that fit (WHOLE below) as they are, each ps2run
#    session of theirs under valgrind (PS2_TEST_WRAPPER, see
#    platform/testing/e2e.sh);
# 3. for the end-to-end tests whose thousands of frames take hours under
#    valgrind (the rest), their programs in short sessions of their own
#    (SESSIONS below): the menu booting, the menu taken back from a demo's
#    stand-in, and ironvale.
#
# Blocks held only through console address words, which valgrind cannot
# read as pointers, are suppressed (scripts/valgrind.supp). A batch, script
# or session fails when a case or check fails, valgrind finds an error or a
# definitely lost block (exit code 99), or it runs out of time (TIMEOUT,
# 3600 s). JOBS (5) run at once. Everything goes to out/valgrind/ (or
# VALGRIND_OUT): per batch
# NAME.out (the output) and NAME.vg.PID (valgrind's report per process), and
# summary.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${VALGRIND_TREE:-$root/build-valgrind}
out=${VALGRIND_OUT:-$root/out/valgrind}
jobs=${JOBS:-5}
batch=${BATCH:-25}
limit=${TIMEOUT:-3600}
regex=${1:-.}

for tool in valgrind jq; do
  command -v $tool >/dev/null || { echo "scripts/valgrind.sh needs $tool" >&2; exit 2; }
done

start=$(date +%s)
if [ "${VALGRIND_NO_BUILD:-0}" != 1 ]; then
  CC=gcc CXX=g++ cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$tree"
fi

rm -rf "$out"
mkdir -p "$out/jobs"
vg=(valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
    --show-leak-kinds=definite --num-callers=30 --trace-children=yes
    "--trace-children-skip=/bin/*,/usr/bin/*,/sbin/*,/usr/sbin/*"
    "--suppressions=$root/scripts/valgrind.supp")
echo "${vg[*]}" >"$out/valgrind-command.txt"

# One job: a shell script that runs a command under valgrind in a folder.
job() { # NAME DIR COMMAND...
  local name=$1 dir=$2
  shift 2
  {
    printf 'cd %q\n' "$dir"
    printf 'timeout %s' "$limit"
    printf ' %q' "${vg[@]}" "--log-file=$out/$name.vg.%p" "$@"
    printf ' >%q 2>&1\n' "$out/$name.out"
  } >"$out/jobs/$name.sh"
}

# An end-to-end script, its ps2run sessions under valgrind.
script_job() { # NAME DIR COMMAND...
  local name=$1 dir=$2 wrapper
  shift 2
  wrapper=$(printf ' %q' "${vg[@]}" "--log-file=$out/$name.vg.%p")
  {
    printf 'cd %q\n' "$dir"
    printf 'PS2_TEST_WRAPPER=%q timeout %s' "${wrapper# }" "$limit"
    printf ' %q' "$@"
    printf ' >%q 2>&1\n' "$out/$name.out"
  } >"$out/jobs/$name.sh"
}

# The end-to-end scripts run whole; the others' programs play SESSIONS.
WHOLE=" platform_session_e2e portal_launch_e2e ironvale_sound_e2e vandrak_sample_disc_e2e "
# NAME|BOOT2 (the sample disc booting that program)|ps2run's arguments; the
# return boots a stand-in demo (disc_b) that hands the console straight back.
SESSIONS=(
  "boot|PORTAL\\PORTAL.ELF|--frames 900"
  "return|IRONVL\\STANDIN.ELF|--frames 900"
  "ironvale|IRONVL\\IRONVL.ELF|--frames 600"
)

(cd "$tree" && ctest --show-only=json-v1) >"$out/tests.json"
# name, working folder, command (tab-separated, words joined by \x1f)
jq -r --arg re "$regex" --arg tree "$tree" '.tests[] | select(.name | test($re)) |
    [.name, ([(.properties // [])[] | select(.name == "WORKING_DIRECTORY") | .value][0] // $tree),
     (.command | join("\u001f"))] | @tsv' "$out/tests.json" >"$out/selected.tsv"

# GoogleTest cases grouped by executable, in batches.
declare -A cases
while IFS=$'\t' read -r name dir cmd; do
  IFS=$'\x1f' read -r -a words <<<"$cmd"
  if [[ "${words[1]:-}" == --gtest_filter=* ]]; then
    key="${words[0]}"$'\t'"$dir"
    cases[$key]+="${words[1]#--gtest_filter=}:"
  elif [[ "${words[0]}" == *_replay ]]; then
    job "$name" "$dir" "${words[@]}"
  elif [[ "$WHOLE" == *" $name "* ]]; then
    script_job "$name" "$dir" "${words[@]}"
  else
    echo "$name" >>"$out/short.txt"   # their programs play SESSIONS
  fi
done <"$out/selected.tsv"
for key in "${!cases[@]}"; do
  exe=${key%%$'\t'*}
  dir=${key#*$'\t'}
  IFS=: read -r -a names <<<"${cases[$key]%:}"
  for ((i = 0; i < ${#names[@]}; i += batch)); do
    filter=$(IFS=:; echo "${names[*]:i:batch}")
    job "$(basename "$exe")-$((i / batch + 1))" "$dir" "$exe" "--gtest_filter=$filter"
  done
done

# The programs of the longer end-to-end tests, each in a short session on
# a copy of the sample disc that boots it.
if [ -s "$out/short.txt" ]; then
  for s in "${SESSIONS[@]}"; do
    IFS='|' read -r name boot args <<<"$s"
    mkdir -p "$out/session-$name"
    cp -r "$tree/disc" "$out/session-$name/disc"
    if [ "$name" = return ]; then
      "$tree/bin/mkdisc" --out "$out/session-$name/standin" --boot "IRONVL/STANDIN.ELF" \
        --program "IRONVL/STANDIN.ELF=disc_b" >/dev/null
      cp "$out/session-$name/standin/IRONVL/STANDIN.ELF" "$out/session-$name/disc/IRONVL/"
    fi
    cnf="$out/session-$name/disc/SYSTEM.CNF"
    { printf 'BOOT2 = cdrom0:\\%s;1\n' "$boot"; grep -v '^BOOT2' "$tree/disc/SYSTEM.CNF"; } >"$cnf"
    # shellcheck disable=SC2086
    set -- $args
    job "session-$name" "$out/session-$name" "$tree/bin/ps2run" --disc "$out/session-$name/disc" \
      --out "$out/session-$name/out" "$@"
  done
fi

# ONLY (a regular expression on the batch names, e.g. after a run: the ones
# that failed) runs just those.
ls "$out"/jobs/*.sh | { grep -E "/(${ONLY:-.*})\.sh$" || true; } | xargs -P "$jobs" -I{} bash -c 'bash "$1"; echo $? >"${1%.sh}.rc"' _ {}

# The summary: cases (from GoogleTest's own lines), batches and their result.
{
  passed=0 failed=0 skipped=0 bad=0
  for rc in "$out"/jobs/*.rc; do
    name=$(basename "$rc" .rc)
    code=$(cat "$rc")
    p=$(grep -Eo '^\[  PASSED  \] [0-9]+' "$out/$name.out" | grep -Eo '[0-9]+$' || echo 0)
    f=$(grep -Eo '^\[  FAILED  \] [0-9]+ tests?,' "$out/$name.out" | grep -Eo '[0-9]+' || echo 0)
    s=$(grep -Eo '^\[  SKIPPED \] [0-9]+' "$out/$name.out" | grep -Eo '[0-9]+$' || echo 0)
    passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
    errors=$(cat "$out/$name".vg.* 2>/dev/null | grep -Ec '^==[0-9]+== ([A-Z]|[0-9,]+ bytes in)' || true)
    if [ "$code" != 0 ] || [ "$errors" != 0 ]; then
      bad=$((bad + 1))
      echo "FAIL $name: exit code $code, valgrind reports $errors"
    fi
  done
  echo "cases passed $passed, failed $failed, skipped $skipped"
  echo "batches and sessions $(ls "$out"/jobs/*.rc | wc -l), failed $bad"
  echo "end-to-end tests whose programs played short sessions: $(tr '\n' ' ' <"$out/short.txt" 2>/dev/null)"
  echo "time $(($(date +%s) - start)) s"
} | tee "$out/summary.txt"
grep -q '^FAIL' "$out/summary.txt" && exit 1
exit 0

