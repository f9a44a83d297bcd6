#!/usr/bin/env bash
# Builds what the run needs (ps2run, the programs, the tools and the sample
# discs; not the tests) and boots the sample disc.
# Extra arguments go to ps2run (for example: --frames 600 --realtime).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" --target discs
out="$root/out"
mkdir -p "$out"
exec "$root/build/bin/ps2run" --disc "$root/build/disc" --out "$out" "$@"
