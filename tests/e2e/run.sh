#!/usr/bin/env bash
# End-to-end runs of the two round-trip programs under Wine on a private
# Xvfb display, in a throw-away Wine prefix:
#
#   tests/e2e/run.sh [win32|win64]    # the i686 build (default) or the x86_64 one
#
# The driver (driver.cpp) runs inside Wine, built for the same architecture
# as the programs, and drives their real windows; this script builds what is
# missing, prepares its folders, takes the screenshots the driver asks for,
# and stops everything it started.
#
# Screenshots are left in build/e2e-artifacts/PRESET/. Exits non-zero when
# any check fails, or when the machine cannot run the build's programs.
set -uo pipefail
cd "$(dirname "$0")/../.."

preset=${1:-win32}
case "$preset" in win32 | win64) ;; *) echo "usage: tests/e2e/run.sh [win32|win64]" >&2; exit 2 ;; esac

cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" >/dev/null ||
  { echo "e2e: building the $preset preset failed" >&2; exit 1; }

source scripts/wine-env.sh
trap wine_stop EXIT
wine_temp_dir e2e
root=$wine_dir
artifacts=build/e2e-artifacts/$preset

mkdir -p "$root/bin" "$root/work" "$artifacts"
rm -f "$artifacts"/*.png
cp build/$preset/codec/vandrel.dll \
   build/$preset/roundtrip_native/vandrelTest.exe \
   build/$preset/roundtrip_window/VandrelTestGui.exe \
   build/$preset/tests/e2e/e2e_driver.exe \
   build/$preset/tests/e2e/inspector.dll "$root/bin/" || exit 1

wine_start_display || exit 1
if [ "$preset" = win32 ]; then
  wine_i686_ready || exit 1
fi
wine_watch_screenshots "$root/shots" "$artifacts"

# Code page 932, so that the Japanese texts compare byte for byte. Under
# emulation every 32-bit step is several times slower, hence the bound.
timeout 1200 env LC_ALL=ja_JP.UTF-8 "$(wine_loader "$preset")" "$root/bin/e2e_driver.exe" \
  "$(wine_path "$root/bin")" "$(wine_path "$root/work")" "$(wine_path "$root/shots")"
status=$?
[ $status -eq 124 ] && echo "e2e: the driver did not finish in time" >&2
ls "$artifacts"/*.png 2>/dev/null | sed 's/^/e2e: screenshot /'
exit $status
