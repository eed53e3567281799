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

# The emulator that runs a program whose first bytes are HEADER (hex), or
# nothing when the kernel runs it itself. binfmt_misc is consulted before
# the kernel's own ELF loader, so an enabled entry whose magic matches the
# header in every bit of its mask takes the program over.
emulator_for_header() {
  local header=$1 dir=/proc/sys/fs/binfmt_misc entry
  [ "$(cat "$dir/status" 2>/dev/null)" = enabled ] || return 0
  for entry in "$dir"/*; do
    case ${entry##*/} in register | status) continue ;; esac
    [ "$(head -n 1 "$entry")" = enabled ] || continue
    local magic mask offset i
    magic=$(sed -n 's/^magic //p' "$entry")
    [ -n "$magic" ] || continue  # an entry by file name extension
    mask=$(sed -n 's/^mask //p' "$entry")
    mask=${mask:-$(printf '%*s' "${#magic}" '' | tr ' ' f)}
    offset=$(sed -n 's/^offset //p' "$entry")
    offset=${offset:-0}
    [ $((2 * offset + ${#magic})) -le ${#header} ] || continue
    for ((i = 0; i < ${#magic}; i += 2)); do
      [ $(((16#${header:2 * offset + i:2} ^ 16#${magic:i:2}) & 16#${mask:i:2})) -eq 0 ] || continue 2
    done
    sed -n 's/^interpreter //p' "$entry"
    return 0
  done
}

# What runs the Linux programs of Wine's loader for ELF machine MACHINE (two
# hex digits, little-endian) and class CLASS (01: 32-bit, 02: 64-bit), as
# an executable or as a position-independent one: "none" for the kernel.
emulator_for() {
  local class=$1 machine=$2 type emulator=""
  for type in 02 03; do
    [ -n "$emulator" ] ||
      emulator=$(emulator_for_header "7f454c46${class}0101000000000000000000${type}00${machine}00")
  done
  if [ -n "$emulator" ]; then
    basename "$emulator"
  elif [ "$(uname -m)" != x86_64 ]; then
    echo "a host of $(uname -m)"
  else
    echo none
  fi
}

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
for run in "win32 i686 01 03" "win64 x86_64 02 3e"; do
  read -r preset architecture class machine <<<"$run"
  emulator=$(emulator_for "$class" "$machine")
  echo "=== $architecture ($preset build; programs of this architecture run here by: ${emulator/#none/the kernel})"
  wine "build/$preset/bench/bench_windows.exe" "$windows_folder" --emulator "$emulator" "$@"
  echo
done
