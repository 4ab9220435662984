#!/usr/bin/env bash
# Runs every fuzz program of a fuzz build for the given seconds each, over its seeds in
# fuzz/corpus/<Name>/; what it learns stays in <build>/corpus/<Name>/, and a crash, a hang (over
# 1 s on one input) or a sanitizer report is saved as <build>/artifacts/<Name>-crash-* and
# fails the run. FUZZ_TARGETS limits the run to some targets ("GameData PNG").
set -uo pipefail

BUILD=${1:?fuzz build directory}
SECONDS_EACH=${2:-60}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TARGETS=${FUZZ_TARGETS:-$(ls "$ROOT/fuzz/corpus")}

mkdir -p "$BUILD/artifacts" "$BUILD/logs"
failed=()
printf '%-10s %12s %8s %8s  %s\n' target executions cov ft result
for name in $TARGETS; do
  program="$BUILD/fuzz/fuzz_$name"
  if [ ! -x "$program" ]; then echo "no program $program"; failed+=("$name"); continue; fi
  work="$BUILD/corpus/$name"
  mkdir -p "$work"
  log="$BUILD/logs/$name.log"
  "$program" -max_total_time="$SECONDS_EACH" -timeout=1 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$BUILD/artifacts/$name-" "$work" "$ROOT/fuzz/corpus/$name" >"$log" 2>&1
  status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  result=ok
  if [ $status -ne 0 ]; then result="FAILED (see $log)"; failed+=("$name"); fi
  printf '%-10s %12s %8s %8s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
[ ${#failed[@]} -eq 0 ] || { echo "Fuzzing found faults in: ${failed[*]}"; exit 1; }
