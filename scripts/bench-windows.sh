#!/usr/bin/env bash
# Builds bench_windows for i686 and x86_64 Windows and runs both under Wine,
# one after the other in one throw-away prefix, on FOLDER (default: the
# corpus in ../shared/corpus beside the repository, where there is one; else
# the generated inputs alone), so that the two architectures are compared in
# one run. It times things: run it by hand, never as a test.
#
#   scripts/bench-windows.sh [FOLDER] [--size BYTES] [--seconds S] [--rounds N]
#
# The options go to bench_windows (see bench/bench_windows.cpp). Each run is
# told what runs its architecture's programs on this machine, since a time
# taken under an emulator means nothing. Each architecture's table is printed
# whatever becomes of the other; the script fails when either could not run.
set -euo pipefail
cd "$(dirname "$0")/.."

folder=""
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  folder=$1
  shift
  if [ ! -d "$folder" ]; then
    echo "bench-windows: no folder $folder to measure" >&2
    exit 1
  fi
elif [ -d ../shared/corpus ]; then
  folder=../shared/corpus
else
  echo "bench-windows: no FOLDER given and no ../shared/corpus: the generated inputs alone"
fi
[ -z "$folder" ] || folder=$(cd "$folder" && pwd)

scripts/install-deps.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target bench_windows -j "$jobs" >/dev/null
done

source scripts/wine-env.sh
trap wine_stop EXIT
wine_start
folder_argument=()
[ -z "$folder" ] || folder_argument=("$(wine_path "$folder")")
status=0
for run in "win32 i686" "win64 x86_64"; do
  read -r preset architecture <<<"$run"
  # 64-bit code runs natively here; 32-bit code by the route that wine_start
  # chose (scripts/i386.sh): natively, through a handler of the machine's
  # own, or through qemu-i386.
  emulator=none
  if [ "$preset" = win32 ]; then
    if ! wine_i686_ready; then
      echo "=== $architecture: not measured"
      echo
      status=1
      continue
    fi
    [ "$VANDREL_I386_ROUTE" = native ] || emulator=$(basename "$(readlink -f "$VANDREL_I386_RUNNER")")
  fi
  echo "=== $architecture ($preset build; programs of this architecture run here by: ${emulator/#none/the kernel})"
  if ! "$(wine_loader "$preset")" "build/$preset/bench/bench_windows.exe" "${folder_argument[@]}" --emulator "$emulator" "$@"; then
    echo "bench-windows: the $architecture run failed" >&2
    status=1
  fi
  echo
done
exit $status
