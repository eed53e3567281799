#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# the native unit tests, the same tests under Wine64, the static checks of
# the Windows binaries, and the end-to-end runs of the two programs.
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
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "=== FAILED: $name"
  fi
}

build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

run_wine_unit_tests() {
  wine_start && (cd build/win64/codec/tests && timeout 600 wine ./codec_tests.exe)
}

for preset in linux sanitize win32 win64; do
  step "build $preset" build "$preset"
done
step "unit tests (Linux)" ctest --test-dir build/linux --output-on-failure
step "unit tests (ASan, UBSan, LSan)" ctest --test-dir build/sanitize --output-on-failure
step "fuzz (libFuzzer, ASan + UBSan, about a minute)" scripts/fuzz.sh 60
step "unit tests (Wine64)" run_wine_unit_tests
step "exports and imports" scripts/check-binaries.sh
for extra in tests/*/run.sh; do
  [ -x "$extra" ] && step "$(basename "$(dirname "$extra")")" "$extra"
done

echo
[ ${#failures[@]} -gt 0 ] && printf 'failed step: %s\n' "${failures[@]}"
echo "vandrel: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
