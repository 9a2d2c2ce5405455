#!/usr/bin/env bash
# Runs every libFuzzer harness of a fuzz build (make fuzz, make fuzz-ci).
#
#   scripts/run-fuzz.sh <fuzz build folder> [harness ...]
#
# Each harness first replays its seed corpus (fuzz/corpus/<harness>/) and
# then fuzzes, with its dictionary (fuzz/dict/<harness>.dict) when it has
# one, until FUZZ_SECONDS (default 60) have passed in all. What it learns
# goes to <build>/corpus/<harness>/, never into the sources. An input that
# crashes, leaks, times out or trips AddressSanitizer or
# UndefinedBehaviorSanitizer is left as fuzz/findings/<harness>-<kind>-<hash>
# and the run fails once every harness has had its turn. FUZZ_JOBS harnesses
# run at a time (default 1); the log of each is <build>/fuzz-logs/<harness>.log.
#
# While fuzzing, AddressSanitizer keeps no allocation stacks: taken at every
# allocation they cost a third of the time, and the ones it reads through
# the frames of the uninstrumented Qt library differ from input to input, so
# that their store grew by about a kilobyte an input (gigabytes over an hour
# of fuzzing). An input replays alone, so a finding is run once more with the
# stacks kept; that report is <build>/fuzz-logs/<harness>.replay.log.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:?usage: run-fuzz.sh <fuzz build folder> [harness ...]}"
shift
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-1}"
root="$(pwd)"

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for f in fuzz/harnesses/*.cpp; do
    harnesses+=("$(basename "$f" .cpp)")
  done
fi
if [ ${#harnesses[@]} -eq 0 ]; then
  echo "run-fuzz: no harnesses in $build/fuzz" >&2
  exit 1
fi

mkdir -p fuzz/findings "$build/fuzz-logs"
# Every sanitizer finding stops the input; reports name their lines.
report_options="abort_on_error=1:detect_leaks=1:symbolize=1"
export ASAN_OPTIONS="${ASAN_OPTIONS:-$report_options:malloc_context_size=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

run_one() {
  local h="$1"
  local work="$build/corpus/$h"
  local log="$build/fuzz-logs/$h.log"
  # -reload=0: one process per corpus folder, so nothing else writes to it;
  # rereading it every second (listing every file, reading the new ones)
  # costs inputs a harness could have run.
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 -reload=0
              -artifact_prefix="$root/fuzz/findings/$h-")
  [ -f "fuzz/dict/$h.dict" ] && args+=(-dict="fuzz/dict/$h.dict")
  mkdir -p "$work"
  local start=$SECONDS
  if [ ! -x "$build/fuzz/fuzz_$h" ]; then
    echo "fuzz $h: not built in $build"
    return 1
  fi
  if "$build/fuzz/fuzz_$h" "${args[@]}" "$work" "fuzz/corpus/$h" >"$log" 2>&1; then
    echo "fuzz $h: ok ($((SECONDS - start)) s, $(grep -m1 -o 'number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') inputs)"
  else
    echo "fuzz $h: FAILED, see $log"
    grep -E "^(==|SUMMARY|.*runtime error)" "$log" | head -5 || true
    local finding
    finding="$(grep -o 'Test unit written to .*' "$log" | tail -1 | sed 's/^Test unit written to //')"
    if [ -n "$finding" ] && [ -f "$finding" ]; then
      echo "$finding (the report with allocation stacks: $build/fuzz-logs/$h.replay.log)"
      ASAN_OPTIONS="$report_options" "$build/fuzz/fuzz_$h" -timeout=25 -rss_limit_mb=4096 "$finding" \
        >"$build/fuzz-logs/$h.replay.log" 2>&1 || true
    fi
    return 1
  fi
}
export -f run_one
export build seconds root report_options

printf '%s\n' "${harnesses[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
