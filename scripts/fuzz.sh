#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan, no recovery) and fuzzes
# each for its share of SECONDS (default 60), starting from a seed corpus
# that the library makes and the inputs committed in codec/fuzz/corpus/.
# FUZZ_WORDS picks the width of the machine word that the library's hot
# paths use: 64 (preset `fuzz`, the host's own), 32 (preset `fuzz-word32`,
# the paths that the i686 DLL runs) or both (the default), which fuzz each
# target side by side, so both take the time that one takes. Each preset
# keeps its own inputs: new ones collect in build/<preset>/corpus/<target>,
# so later runs start where earlier ones stopped. Fails on the first crash,
# leak, sanitizer report, failed check, timeout or oversized allocation; the
# input is left in build/<preset>/artifacts/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#   FUZZ_PARALLEL=1 scripts/fuzz.sh 1800   # every target at once, SECONDS each
#   FUZZ_WORDS=32 scripts/fuzz.sh 600      # 32-bit words only
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")

case ${FUZZ_WORDS:-both} in
  64) presets=(fuzz) ;;
  32) presets=(fuzz-word32) ;;
  both) presets=(fuzz fuzz-word32) ;;
  *) echo "fuzz: FUZZ_WORDS is '$FUZZ_WORDS'; it must be 64, 32 or both" >&2; exit 2 ;;
esac

# Every build before any fuzzing, so that no run shares the cores with one.
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null ||
    { echo "fuzz: building the $preset preset failed" >&2; exit 1; }
done

# The build lists its fuzz targets (codec/fuzz/CMakeLists.txt); by default all run.
list=build/${presets[0]}/codec/fuzz/fuzz_targets.txt
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <"$list"
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets listed in $list" >&2; exit 1; }

if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  per=$seconds
else
  per=$((seconds / ${#targets[@]}))
  [ "$per" -ge 1 ] || per=1
fi

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

declare -A width
for preset in "${presets[@]}"; do
  width[$preset]="$(cat "build/$preset/codec/fuzz/fuzz_word_bits.txt")-bit words"
  mkdir -p "build/$preset/artifacts" "build/$preset/logs"
  "build/$preset/codec/fuzz/make_seed_corpus" "build/$preset/corpus/seeds" >/dev/null ||
    { echo "fuzz: making the seed corpus of the $preset preset failed" >&2; exit 1; }
done

# run_one PRESET TARGET. Inputs large enough to cross the 4096-byte window;
# every decoder holds at most about eight times its input, far below the
# malloc limit.
run_one() {
  local preset=$1 target=$2
  local corpus=build/$preset/corpus
  mkdir -p "$corpus/$target"
  "build/$preset/codec/fuzz/fuzz_$target" -max_total_time="$per" -timeout=30 -malloc_limit_mb=64 \
    -rss_limit_mb=2048 -max_len=6144 -print_final_stats=1 -artifact_prefix="build/$preset/artifacts/$target-" \
    "$corpus/$target" "$corpus/seeds/$target" "codec/fuzz/corpus/$target" >"build/$preset/logs/$target.log" 2>&1
}

report() {  # report PRESET TARGET STATUS
  local preset=$1 target=$2 status=$3 runs
  local log=build/$preset/logs/$target.log
  runs=$(awk '/stat::number_of_executed_units/{print $2}' "$log")
  if [ "$status" -eq 0 ]; then
    printf 'fuzz %s %-10s %10s runs in %ss, clean\n' "${width[$preset]}" "$target" "${runs:-?}" "$per"
  else
    printf 'fuzz %s %-10s FAILED (exit %s); log %s\n' "${width[$preset]}" "$target" "$status" "$log"
    grep -E 'ERROR|SUMMARY|check failed|runtime error|Test unit written|allocated' "$log" | head -20
  fi
}

# run_side_by_side TARGET...: fuzzes the targets with every preset at once,
# then reports each run; fails if any did.
run_side_by_side() {
  local -A pids
  local preset target status failed=0
  for target in "$@"; do
    for preset in "${presets[@]}"; do
      run_one "$preset" "$target" &
      pids[$preset/$target]=$!
    done
  done
  for target in "$@"; do
    for preset in "${presets[@]}"; do
      wait "${pids[$preset/$target]}"
      status=$?
      report "$preset" "$target" "$status"
      [ "$status" -eq 0 ] || failed=1
    done
  done
  return "$failed"
}

failed=0
if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  run_side_by_side "${targets[@]}" || failed=1
else
  for t in "${targets[@]}"; do
    run_side_by_side "$t" || failed=1
  done
fi
exit "$failed"
