#!/usr/bin/env bash
# Builds bench_windows for i686 and x86_64 Windows and runs both under Wine,
# one after the other in one throw-away prefix, on FOLDER (default: the
# corpus in ../shared/corpus beside the repository), so that the two
# architectures are compared in one run. It times things: run it by hand,
# never as a test.
#
#   scripts/bench-windows.sh [FOLDER] [--size BYTES] [--seconds S] [--rounds N]
#
# The options go to bench_windows (see bench/bench_windows.cpp). Each run is
# told what runs its architecture's programs on this machine, since a time
# taken under an emulator means nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

folder=../shared/corpus
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  folder=$1
  shift
fi
if [ ! -d "$folder" ]; then
  echo "bench-windows: no folder $folder to measure; give one: scripts/bench-windows.sh FOLDER" >&2
  exit 1
fi
folder=$(cd "$folder" && pwd)

scripts/install-deps.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target bench_windows -j "$jobs" >/dev/null
done

source scripts/wine-env.sh
trap wine_stop EXIT
wine_start
windows_folder=$(winepath -w "$folder" 2>/dev/null)
# 64-bit code runs natively here; 32-bit code by the route that wine_start
# chose (scripts/i386.sh): natively, or through qemu-i386.
wine_i686_ready
i686_emulator=none
[ "$VANDREL_I386_ROUTE" = emulated ] && i686_emulator=qemu-i386
for run in "win32 i686 $i686_emulator" "win64 x86_64 none"; do
  read -r preset architecture emulator <<<"$run"
  echo "=== $architecture ($preset build; programs of this architecture run here by: ${emulator/#none/the kernel})"
  wine "build/$preset/bench/bench_windows.exe" "$windows_folder" --emulator "$emulator" "$@"
  echo
done
