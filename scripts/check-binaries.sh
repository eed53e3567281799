#!/usr/bin/env bash
# Static checks of the built libraries: exactly the four exports under their
# plain names, and no import beyond the C runtime and the system's own DLLs.
set -euo pipefail
cd "$(dirname "$0")/.."

expected_exports=$'vrDecodeFile\nvrEncodeFile\nvrGetFileSize\nvrIsCompress'
status=0
fail() { echo "check-binaries: $*" >&2; status=1; }

# Whole outputs go into variables first: a reader that stops early must not
# turn the writer's broken pipe into a failure.
pe_exports() {  # names in the export table of a PE file
  local dump
  dump=$("$1" -p "$2")
  awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&NF==0{t=0} t{print $NF}' <<<"$dump" | sort
}
pe_imports() {
  local dump
  dump=$("$1" -p "$2")
  awk '/DLL Name:/{print $3}' <<<"$dump" | sort -u
}

for arch in win32:i686 win64:x86_64; do
  preset=${arch%%:*}
  objdump=${arch#*:}-w64-mingw32-objdump
  dll=build/$preset/codec/vandrel.dll
  [ -f "$dll" ] || { fail "$dll is missing"; continue; }
  exports=$(pe_exports "$objdump" "$dll")
  [ "$exports" = "$expected_exports" ] || fail "$dll exports: $(echo $exports)"
  imports=$(pe_imports "$objdump" "$dll")
  for name in $imports; do
    case "${name,,}" in kernel32.dll|msvcrt.dll) ;; *) fail "$dll imports $name" ;; esac
  done
done

header=$(i686-w64-mingw32-objdump -p build/win32/codec/vandrel.dll)
grep -q 'file format pei-i386' <<<"$header" || fail "the win32 vandrel.dll is not 32-bit"
grep -q '^Characteristics.*$' <<<"$header" && grep -qi 'DLL' <<<"$(grep -A8 '^Characteristics' <<<"$header")" ||
  fail "the win32 vandrel.dll is not a DLL"

so=build/linux/codec/libvandrel.so
if [ -f "$so" ]; then
  visible=$(nm -D --defined-only "$so" | awk '$2 ~ /^[TDBR]$/ {print $3}' | sort)
  [ "$visible" = "$expected_exports" ] || fail "$so exposes: $(echo $visible)"
else
  fail "$so is missing"
fi

[ $status -eq 0 ] && echo "check-binaries: exports and imports as expected"
exit $status
