#!/usr/bin/env bash
# Shared by run.sh and test.sh: installs what a fresh Debian machine lacks,
# then configures and builds the tree into ./build (with UBSAN=1: the whole
# tree built with UndefinedBehaviorSanitizer into ./build-ubsan).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(g++ cmake ninja-build ccache libgtest-dev libgmock-dev libbenchmark-dev libpng-dev pkg-config
          libfreetype-dev fonts-dejavu-core
          libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
          clang libclang-rt-dev valgrind)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

build="$root/build"
options=()
if [ "${UBSAN:-0}" = 1 ]; then
  build="$root/build-ubsan"
  options=(-DPS2_UBSAN=ON)
fi
jobs=${JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$build" -j "$jobs" "$@"
