#!/usr/bin/env bash
# The round trip, as a user sees it: vandrelTest encodes a text into
# sample.dat, decodes it and shows it in a message box.
#
#   scripts/roundtrip.sh [FILE]
#
# Runs on a built-in sample text, or on FILE (copied to sample.txt in a fresh
# folder). Installs and builds whatever is missing, runs the i686 build
# (under 32-bit Wine; the x86_64 build only where this machine cannot run
# 32-bit programs) on your display when DISPLAY works and on a private Xvfb
# otherwise, prints the text the box showed, saves a screenshot of the box
# as a PNG and prints its path, then closes the box.
set -uo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 1 ] || [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  echo "usage: scripts/roundtrip.sh [FILE]" >&2
  exit 2
fi
if [ $# -eq 1 ] && [ ! -f "$1" ]; then
  echo "roundtrip: $1 is not a readable file" >&2
  exit 2
fi

scripts/install-deps.sh || { echo "roundtrip: installing the dependencies failed" >&2; exit 1; }

log=$(mktemp /tmp/vandrel-build.XXXXXX)
for preset in win64 win32; do
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "roundtrip: building the $preset preset failed" >&2
    rm -f "$log"
    exit 1
  fi
done
rm -f "$log"

source scripts/wine-env.sh
trap wine_stop EXIT
wine_temp_dir roundtrip
root=$wine_dir
run=$root/run
mkdir -p "$run" build/roundtrip
if [ $# -eq 1 ]; then
  cp "$1" "$run/sample.txt"
else
  printf '%s\r\n' "vandrel round trip" \
    "This text went through vandrel.dll: compressed, scrambled, written to sample.dat," \
    "then read back, unscrambled and decompressed." >"$run/sample.txt"
fi

if [ -n "${DISPLAY:-}" ] && timeout 10 xdpyinfo >/dev/null 2>&1; then
  echo "roundtrip: showing the box on display $DISPLAY"
  wine_start || exit 1
else
  wine_start_display || exit 1
  echo "roundtrip: no usable display; showing the box on a private Xvfb ($DISPLAY)"
fi

# The i686 build is the product; the x86_64 build stands in only where this
# machine cannot run 32-bit programs at all.
if wine_i686_ready 2>/dev/null; then
  preset=win32
  echo "roundtrip: running the i686 build (32-bit, ${VANDREL_I386_ROUTE})"
else
  preset=win64
  wine_i686_ready 2>&1 | sed 's/^/roundtrip: /' >&2
  echo "roundtrip: running the x86_64 build instead"
fi
cp build/$preset/codec/vandrel.dll build/$preset/roundtrip_native/vandrelTest.exe "$run/"

screenshot=$PWD/build/roundtrip/box.png
rm -f "$screenshot"
wine_watch_screenshots "$root/shots" build/roundtrip

timeout 300 "$(wine_loader "$preset")" build/$preset/tests/e2e/e2e_driver.exe --round-trip \
  "$(wine_path "$run")" "$(wine_path "$root/shots")" >"$root/driver.log" 2>&1
status=$?
if [ $status -ne 0 ] || [ ! -f "$run/box.txt" ]; then
  cat "$root/driver.log" >&2
  echo "roundtrip: the round trip did not show its box as expected" >&2
  exit 1
fi

echo "roundtrip: the box \"sample.dat\" showed:"
echo "----"
cat "$run/box.txt"
echo
echo "----"
if [ -s "$screenshot" ]; then
  echo "roundtrip: screenshot of the box: $screenshot"
else
  echo "roundtrip: the screenshot could not be taken" >&2
  exit 1
fi
