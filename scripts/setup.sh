#!/usr/bin/env bash
# Shared by run.sh and test.sh: installs what a fresh Debian machine lacks,
# then configures and builds the tree into ./build (the targets given in the
# arguments, such as --target discs, else everything; with UBSAN=1: the whole
# tree built with UndefinedBehaviorSanitizer into ./build-ubsan).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(g++ cmake ninja-build ccache libgtest-dev libgmock-dev libbenchmark-dev libpng-dev pkg-config
          libfreetype-dev fonts-dejavu-core
          libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
          clang libclang-rt-dev valgrind
          libsdl2-dev xvfb)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
source "$root/scripts/phases.sh"
install_missing() {
  local sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
}
[ ${#missing[@]} -eq 0 ] || phase "package install" install_missing

build="$root/build"
options=()
if [ "${UBSAN:-0}" = 1 ]; then
  build="$root/build-ubsan"
  options=(-DPS2_UBSAN=ON)
fi
# Nobody reads CI's debug information beyond a backtrace: line tables only,
# which compile a good deal faster.
if [ "${CI:-}" = true ]; then
  options+=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
fi
jobs=${JOBS:-$(nproc)}
phase configure cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
phase build cmake --build "$build" -j "$jobs" "$@"
