#!/usr/bin/env bash
# Checks that a fuzz harness's inputs run the same one after another in one
# process (as the fuzzer runs them, each world reused and brought back to its
# start) as each alone in a new process (as a finding is replayed).
#
#   scripts/check-fuzz-replay.sh <fuzz build folder> [harness ...]
#
# For each harness (all by default), the inputs of its seed corpus and of
# what the fuzzer learned (<build>/corpus/<harness>/), at most
# FUZZ_REPLAY_INPUTS of them (default 300), run in one process in name order,
# then each in a process of its own; every input's outcome (what the world's
# ports recorded and the files it left, support/fuzz_world.cpp) must be the
# same both times. FUZZ_JOBS processes run at a time (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:?usage: check-fuzz-replay.sh <fuzz build folder> [harness ...]}"
shift
limit="${FUZZ_REPLAY_INPUTS:-300}"
jobs="${FUZZ_JOBS:-1}"

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for f in fuzz/harnesses/*.cpp; do
    harnesses+=("$(basename "$f" .cpp)")
  done
fi

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=0}"
export CVN_FUZZ_OUTCOMES=1
# Without the leak check, which would run an input a second time.
flags="-detect_leaks=0 -timeout=25"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The outcomes of a log, one line per input run: "<input> <outcome>...".
outcomes() {
  awk '/^Running: / { if (name != "") print name, out; name = $2; out = "" }
       /^outcome / { out = out " " $2 }
       END { if (name != "") print name, out }' "$1"
}

failed=0
for h in "${harnesses[@]}"; do
  bin="$build/fuzz/fuzz_$h"
  if [ ! -x "$bin" ]; then
    echo "replay $h: not built in $build"
    failed=1
    continue
  fi
  { find "fuzz/corpus/$h" "$build/corpus/$h" -maxdepth 1 -type f 2>/dev/null || true; } |
    sort | awk -v limit="$limit" 'NR <= limit' >"$work/$h.inputs"
  count=$(wc -l <"$work/$h.inputs")
  # One process, every input in turn; then each input in a process of its own.
  xargs -a "$work/$h.inputs" -d '\n' "$bin" $flags >"$work/$h.together.log" 2>&1 || true
  mkdir -p "$work/$h.alone"
  awk -v dir="$work/$h.alone" '{ print dir "/" NR ".log", $0 }' "$work/$h.inputs" |
    xargs -P "$jobs" -L1 bash -c '"$0" $1 "$3" >"$2" 2>&1 || true' "$bin" "$flags"
  outcomes "$work/$h.together.log" >"$work/$h.together"
  for n in $(seq 1 "$count"); do outcomes "$work/$h.alone/$n.log"; done >"$work/$h.apart"
  if cmp -s "$work/$h.together" "$work/$h.apart" && [ "$(wc -l <"$work/$h.apart")" -eq "$count" ]; then
    echo "replay $h: $count inputs, each the same alone as after the others"
  else
    echo "replay $h: inputs that ran differently alone (or did not finish):"
    diff "$work/$h.together" "$work/$h.apart" | grep '^[<>]' | awk '{ print "  " $2 }' | sort -u | head -20
    failed=1
  fi
done
exit $failed
