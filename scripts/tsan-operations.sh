#!/usr/bin/env bash
# Builds the desktop program's operation core and its tests with ThreadSanitizer (in build-tsan,
# without the GUI toolkit, whose Debian build is not instrumented) and runs them. Any report
# fails the run; there are no suppressions. Arguments go to the test program, e.g.
#   scripts/tsan-operations.sh --gtest_filter='OperationStressTest.*'
# LUMACREST_STRESS_CYCLES sets the stress test's number of cycles.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LUMACREST_TSAN_BUILD:-build-tsan}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACREST_TSAN=ON -DLUMACREST_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumacrest_operations_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
log="$build/tsan-operations.log"
status=0
"$build/tests/operations/lumacrest_operations_tests" "$@" 2>&1 | tee "$log" || status=$?
if grep -q "ThreadSanitizer" "$log"; then
  echo "tsan-operations: ThreadSanitizer reported (see $log)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "tsan-operations: the tests failed (status $status)" >&2
  exit "$status"
fi
echo "tsan-operations: all tests passed, no ThreadSanitizer report"
