#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# the native unit tests, with sanitizers and fuzzed; the same tests on the
# i686 build under 32-bit Wine and on the x86_64 build under Wine64; the
# static checks of the Windows binaries; and the end-to-end runs of the two
# programs, i686 and x86_64. Where the kernel does not execute 32-bit code,
# the i686 steps run through user-mode emulation (scripts/i386.sh);
# VANDREL_I386_EMULATION=1 forces that route.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh || { echo "installing the dependencies failed" >&2; exit 1; }
source scripts/wine-env.sh
trap wine_stop EXIT

jobs=$(nproc 2>/dev/null || echo 2)
passed=0
failed=0
failures=()
step() {  # step NAME COMMAND...: runs one step and counts it
  local name=$1
  shift
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "=== passed: $name ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "=== FAILED: $name ($((SECONDS - start)) s)"
  fi
}

build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

run_wine_unit_tests() {  # run_wine_unit_tests PRESET
  wine_start || return 1
  if [ "$1" = win32 ]; then
    wine_i686_ready || return 1
  fi
  (cd "build/$1/codec/tests" && timeout 900 wine ./codec_tests.exe)
}

for preset in linux sanitize win32 win64; do
  step "build $preset" build "$preset"
done
step "unit tests (Linux)" ctest --test-dir build/linux --output-on-failure
step "unit tests (ASan, UBSan, LSan)" ctest --test-dir build/sanitize --output-on-failure
step "fuzz (libFuzzer, ASan + UBSan, about a minute)" scripts/fuzz.sh 60
step "unit tests, i686 build (32-bit Wine)" run_wine_unit_tests win32
step "unit tests, x86_64 build (Wine64)" run_wine_unit_tests win64
step "exports and imports" scripts/check-binaries.sh
step "e2e, i686 build (32-bit Wine)" tests/e2e/run.sh win32
step "e2e, x86_64 build (Wine64)" tests/e2e/run.sh win64

echo
[ ${#failures[@]} -gt 0 ] && printf 'failed step: %s\n' "${failures[@]}"
echo "vandrel: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
