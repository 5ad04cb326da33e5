#!/usr/bin/env bash
# The operation core's stress test at length: CYCLES (10000) random start/cancel/close cycles
# over several documents in the ThreadSanitizer build (scripts/tsan-operations.sh builds it),
# with millisecond pauses. Writes the test's summary, the wall time and the verdict (no
# ThreadSanitizer report; there are no suppressions) to bench/results/<date>-operations-stress.md.
#
# Usage: bench/operations-stress.sh    Environment: CYCLES (10000), RESULTS_DIR (bench/results).
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
cycles=${CYCLES:-10000}
results_dir=${RESULTS_DIR:-$here/results}
build=${LUMACREST_TSAN_BUILD:-$repo/build-tsan}
mkdir -p "$results_dir"
log=$(mktemp)
trap 'rm -f "$log"' EXIT

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start=$(date +%s.%N)
status=0
LUMACREST_TSAN_BUILD="$build" LUMACREST_STRESS_CYCLES="$cycles" \
  bash "$repo/scripts/tsan-operations.sh" --gtest_filter='OperationStressTest.*' >"$log" 2>&1 || status=$?
end=$(date +%s.%N)
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
seconds=$(printf "%.1f" "$(echo "$end - $start" | bc)")
summary=$(grep -E '^cycles ' "$log" || echo "no summary (see the log below)")
reports=$(grep -c 'WARNING: ThreadSanitizer' "$log" || true)
verdict=$([ "$status" -eq 0 ] && echo "passed" || echo "FAILED (status $status)")

out="$results_dir/$(date -u +%Y-%m-%d)-operations-stress.md"
{
  echo "# Operation core stress test under ThreadSanitizer, $(date -u '+%Y-%m-%d %H:%M') UTC"
  echo
  echo "OperationStressTest.RandomStartCancelCloseCycles in the ThreadSanitizer build (${build#"$repo"/},"
  echo "RelWithDebInfo, no suppressions), pauses of 1 ms (progress), 1 ms (changed) and 5 ms (close wait)."
  echo "Machine: $(nproc) cores, load average $load_before before and $load_after after the run."
  echo
  echo "| cycles | wall seconds (with the build check) | ThreadSanitizer reports | result |"
  echo "|---|---|---|---|"
  echo "| $cycles | $seconds | $reports | $verdict |"
  echo
  echo "Test summary: $summary"
} >"$out"
cat "$out"
[ "$status" -eq 0 ]
