#!/usr/bin/env bash
# Static checks of the built libraries: exactly the four exports under their
# plain names, and no import beyond the C runtime and the system's own DLLs.
# Then the i686 round-trip programs: subsystem, imports and manifests.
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

# The i686 round-trip programs: graphical subsystem, bound to exactly the
# three functions they call, and carrying their manifests.
expected_program_imports=$'vrDecodeFile\nvrEncodeFile\nvrGetFileSize'
pe_imports_from() {  # names a PE file imports from one DLL
  local dump
  dump=$("$1" -p "$2")
  awk -v dll="$3" 'tolower($0) ~ /dll name:/ {t = (tolower($3) == dll); next}
                   t && /^\t[0-9a-f]+\t/ {print $NF} t && NF == 0 {t = 0}' <<<"$dump" | sort
}
manifest() {  # manifest() FILE LANGUAGE: the manifest resource (type 24, id 1) in that language
  wrestool -x --raw --type=24 --name=1 --language="$2" "$1" 2>/dev/null
}
for program in roundtrip_native/vandrelTest roundtrip_window/VandrelTestGui; do
  exe=build/win32/$program.exe
  [ -f "$exe" ] || { fail "$exe is missing"; continue; }
  header=$(i686-w64-mingw32-objdump -p "$exe")
  grep -q 'file format pei-i386' <<<"$header" || fail "$exe is not 32-bit"
  grep -q '^Subsystem.*(Windows GUI)' <<<"$header" || fail "$exe is not a graphical-subsystem program"
  imports=$(pe_imports_from i686-w64-mingw32-objdump "$exe" vandrel.dll)
  [ "$imports" = "$expected_program_imports" ] || fail "$exe imports from vandrel.dll: $(echo $imports)"
  for name in $(pe_imports i686-w64-mingw32-objdump "$exe"); do
    case "${name,,}" in kernel32.dll|msvcrt.dll|user32.dll|gdi32.dll|vandrel.dll) ;; *) fail "$exe imports $name" ;; esac
  done
  manifests=$(wrestool -l --type=24 "$exe" 2>/dev/null)
  [ "$(grep -c . <<<"$manifests")" -eq 1 ] || fail "$exe does not hold exactly one manifest: $manifests"
done

native=build/win32/roundtrip_native/vandrelTest.exe
if [ -f "$native" ]; then
  text=$(manifest "$native" 1033)
  grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$text" || fail "$native: no asInvoker manifest (id 1)"
  grep -qi 'Common-Controls' <<<"$text" && fail "$native: its manifest asks for the common controls"
fi
gui=build/win32/roundtrip_window/VandrelTestGui.exe
if [ -f "$gui" ]; then
  text=$(manifest "$gui" 1041)
  [ -n "$text" ] || fail "$gui: no manifest with id 1 in language 1041"
  grep -q 'name="Microsoft.Windows.Common-Controls"' <<<"$text" &&
    grep -q 'version="6.0.0.0"' <<<"$text" && grep -q 'processorArchitecture="x86"' <<<"$text" &&
    grep -q 'publicKeyToken="6595b64144ccf1df"' <<<"$text" ||
    fail "$gui: the manifest does not ask for version 6 of the x86 common controls"
  grep -q '<description>Description</description>' <<<"$text" || fail "$gui: the manifest's description"
  grep -q 'requestedExecutionLevel' <<<"$text" && fail "$gui: the manifest requests an execution level"
fi

[ $status -eq 0 ] && echo "check-binaries: exports and imports as expected"
exit $status
