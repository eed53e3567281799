#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`: clang, ASan + UBSan, no
# recovery) and fuzzes each for its share of SECONDS (default 60), starting
# from a seed corpus that the library makes and the inputs committed in
# codec/fuzz/corpus/. New inputs collect in build/fuzz/corpus/<target>, so
# later runs start where earlier ones stopped. Fails on the first crash,
# leak, sanitizer report, failed check, timeout or oversized allocation; the
# input is left in build/fuzz/artifacts/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#   FUZZ_PARALLEL=1 scripts/fuzz.sh 1800   # every target at once, SECONDS each
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")

cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null ||
  { echo "fuzz: building the fuzz preset failed" >&2; exit 1; }

bin=build/fuzz/codec/fuzz
# The build lists its fuzz targets (codec/fuzz/CMakeLists.txt); by default all run.
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <"$bin/fuzz_targets.txt"
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets listed in $bin/fuzz_targets.txt" >&2; exit 1; }
corpus=build/fuzz/corpus
artifacts=build/fuzz/artifacts
logs=build/fuzz/logs
mkdir -p "$artifacts" "$logs"
"$bin/make_seed_corpus" "$corpus/seeds" >/dev/null || { echo "fuzz: making the seed corpus failed" >&2; exit 1; }

if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  per=$seconds
else
  per=$((seconds / ${#targets[@]}))
  [ "$per" -ge 1 ] || per=1
fi

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Inputs large enough to cross the 4096-byte window; every decoder holds at
# most about eight times its input, far below the malloc limit.
run_one() {
  local target=$1
  mkdir -p "$corpus/$target"
  "$bin/fuzz_$target" -max_total_time="$per" -timeout=30 -malloc_limit_mb=64 -rss_limit_mb=2048 \
    -max_len=6144 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
    "$corpus/$target" "$corpus/seeds/$target" "codec/fuzz/corpus/$target" >"$logs/$target.log" 2>&1
}

report() {
  local target=$1 status=$2 runs
  runs=$(awk '/stat::number_of_executed_units/{print $2}' "$logs/$target.log")
  if [ "$status" -eq 0 ]; then
    printf 'fuzz %-10s %10s runs in %ss, clean\n' "$target" "${runs:-?}" "$per"
  else
    printf 'fuzz %-10s FAILED (exit %s); log %s\n' "$target" "$status" "$logs/$target.log"
    grep -E 'ERROR|SUMMARY|check failed|runtime error|Test unit written|allocated' "$logs/$target.log" | head -20
  fi
}

failed=0
if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  declare -A pids
  for t in "${targets[@]}"; do
    run_one "$t" &
    pids[$t]=$!
  done
  for t in "${targets[@]}"; do
    wait "${pids[$t]}"
    status=$?
    report "$t" "$status"
    [ "$status" -eq 0 ] || failed=1
  done
else
  for t in "${targets[@]}"; do
    run_one "$t"
    status=$?
    report "$t" "$status"
    [ "$status" -eq 0 ] || failed=1
  done
fi
exit "$failed"
