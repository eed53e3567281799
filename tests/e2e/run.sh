#!/usr/bin/env bash
# End-to-end runs of the two round-trip programs (x86_64 build) under Wine64
# on a private Xvfb display, in a throw-away Wine prefix. The driver
# (driver.cpp) runs inside Wine and drives the real windows; this script
# builds what is missing, prepares its folders, takes the screenshots the
# driver asks for, and stops everything it started.
#
# Screenshots are left in build/e2e-artifacts/. Exits non-zero when any
# check fails.
set -uo pipefail
cd "$(dirname "$0")/../.."

cmake --preset win64 >/dev/null && cmake --build --preset win64 >/dev/null ||
  { echo "e2e: building the win64 preset failed" >&2; exit 1; }

source scripts/wine-env.sh
root=$(mktemp -d /tmp/vandrel-e2e.XXXXXX)
artifacts=build/e2e-artifacts
watcher=""
cleanup() {
  [ -n "$watcher" ] && { kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null; }
  wine_stop
  rm -rf "$root"
}
trap cleanup EXIT

mkdir -p "$root/bin" "$root/work" "$root/shots" "$artifacts"
rm -f "$artifacts"/*.png
cp build/win64/codec/vandrel.dll \
   build/win64/roundtrip_native/vandrelTest.exe \
   build/win64/roundtrip_window/VandrelTestGui.exe \
   build/win64/tests/e2e/e2e_driver.exe \
   build/win64/tests/e2e/inspector.dll "$root/bin/" || exit 1

wine_start_display || exit 1

# Answers the driver's screenshot requests: NAME.request (empty, or the
# geometry to crop) -> NAME.png, then NAME.done.
take_screenshots() {
  while :; do
    for request in "$root"/shots/*.request; do
      [ -e "$request" ] || continue
      name=$(basename "$request" .request)
      crop=$(cat "$request")
      timeout 20 import -window root ${crop:+-crop "$crop" +repage} "$artifacts/$name.png" 2>/dev/null || true
      rm -f "$request"
      : >"$root/shots/$name.done"
    done
    sleep 0.2
  done
}
take_screenshots &
watcher=$!

# Code page 932, so that the Japanese texts compare byte for byte.
timeout 600 env LC_ALL=ja_JP.UTF-8 wine "$root/bin/e2e_driver.exe" \
  "$(winepath -w "$root/bin")" "$(winepath -w "$root/work")" "$(winepath -w "$root/shots")"
status=$?
[ $status -eq 124 ] && echo "e2e: the driver did not finish in time" >&2
ls "$artifacts"/*.png 2>/dev/null | sed 's/^/e2e: screenshot /'
exit $status
