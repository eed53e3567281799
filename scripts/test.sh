#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# the native unit tests, with sanitizers and fuzzed (each also with 32-bit
# machine words); the 32-bit Linux build's unit tests, natively where the kernel runs
# 32-bit code and through qemu-i386 otherwise, and with sanitizers where
# natively; the same tests on the i686 build under 32-bit Wine and on the
# x86_64 build under Wine64; the static checks of the Windows binaries; and
# the end-to-end runs of the two programs, i686 and x86_64. Where the kernel
# does not execute 32-bit code, the i686 steps run through user-mode
# emulation (scripts/i386.sh); VANDREL_I386_EMULATION=1 forces that route.
# JOBS sets the number of parallel build jobs (default: one per core).
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh || { echo "installing the dependencies failed" >&2; exit 1; }
source scripts/wine-env.sh
trap wine_stop EXIT

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
passed=0
failed=0
skipped=0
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
skip() {  # skip NAME WHY: a step that cannot run on this machine, counted apart
  skipped=$((skipped + 1))
  echo "=== skipped: $1: $2"
}

build() {  # build PRESET [CMAKE ARGUMENT...]
  local preset=$1
  shift
  cmake --preset "$preset" "$@" >/dev/null && cmake --build --preset "$preset" -j "$jobs"
}

# The 32-bit Linux programs run natively where the kernel executes them, and
# otherwise through qemu-i386, which ctest puts before each test program
# (CMAKE_CROSSCOMPILING_EMULATOR): binfmt_misc is not touched for them. The
# route is decided before any step registers a handler of this run's own.
i386_decide
linux32_emulator=""
linux32_route=""
if [ "$i386_route" = native ]; then
  linux32_route="natively ($i386_why)"
elif linux32_emulator=$(i386_emulator); then
  linux32_route="through $linux32_emulator, invoked by ctest ($i386_why)"
elif [ "$i386_route" = handler ]; then
  linux32_route="through the handler that takes them ($i386_why)"
fi
run_linux32_unit_tests() {
  if [ -z "$linux32_route" ]; then
    echo "32-bit Linux: $i386_why, and no qemu-i386 of version 10 or newer is installed" >&2
    return 1
  fi
  echo "32-bit Linux: the tests run $linux32_route"
  ctest --test-dir build/linux32 --output-on-failure
}

run_wine_unit_tests() {  # run_wine_unit_tests PRESET
  wine_start || return 1
  if [ "$1" = win32 ]; then
    wine_i686_ready || return 1
  fi
  (cd "build/$1/codec/tests" && timeout 900 "$(wine_loader "$1")" ./codec_tests.exe)
}

for preset in linux sanitize sanitize-word32 linux-word32; do
  step "build $preset" build "$preset"
done
step "build linux32" build linux32 -DCMAKE_CROSSCOMPILING_EMULATOR="$linux32_emulator"
# The sanitizers do not run under an emulator, so their 32-bit build is
# built and run only where the kernel runs 32-bit code.
if [ "$i386_route" = native ]; then
  step "build linux32-sanitize" build linux32-sanitize
fi
for preset in win32 win64; do
  step "build $preset" build "$preset"
done
step "unit tests (Linux)" ctest --test-dir build/linux --output-on-failure
step "unit tests (ASan, UBSan, LSan)" ctest --test-dir build/sanitize --output-on-failure
step "unit tests (ASan, UBSan, LSan; 32-bit words)" ctest --test-dir build/sanitize-word32 --output-on-failure
step "unit tests (32-bit Linux)" run_linux32_unit_tests
if [ "$i386_route" = native ]; then
  step "unit tests (32-bit Linux; ASan, UBSan, LSan)" ctest --test-dir build/linux32-sanitize --output-on-failure
else
  skip "32-bit Linux with ASan, UBSan and LSan (build and unit tests)" "the sanitizers need a kernel that runs 32-bit code, and here $i386_why"
fi
step "fuzz (libFuzzer, ASan + UBSan; 64- and 32-bit words side by side, about a minute)" env FUZZ_WORDS=both scripts/fuzz.sh 60
step "unit tests, i686 build (32-bit Wine)" run_wine_unit_tests win32
step "unit tests, x86_64 build (Wine64)" run_wine_unit_tests win64
step "exports and imports" scripts/check-binaries.sh
step "e2e, i686 build (32-bit Wine)" tests/e2e/run.sh win32
step "e2e, x86_64 build (Wine64)" tests/e2e/run.sh win64

echo
[ ${#failures[@]} -gt 0 ] && printf 'failed step: %s\n' "${failures[@]}"
echo "vandrel: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
