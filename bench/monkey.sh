#!/usr/bin/env bash
# The monkey on the desktop program for half an hour: the AddressSanitizer build (build-test,
# made if missing) driven at random on a private Xvfb with a bare openbox (tests/soak/monkey.py).
# Writes its figures (actions by kind, restarts, crashes, reports) to
# bench/results/<date>-monkey.md; fails on a crash, a sanitizer report or a hang.
#
# Usage: bench/monkey.sh [SECONDS] [SEED]      (1800 s and a new seed by default)
# Environment: RESULTS_DIR (bench/results), LUMACREST_TEST_BUILD (build-test).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
results_dir=${RESULTS_DIR:-$here/results}
build=$repo/${LUMACREST_TEST_BUILD:-build-test}
seconds=${1:-1800}
seed=${2:-}

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DLUMACREST_SANITIZE=ON >/dev/null
cmake --build "$build" --target lumacrest -j4 >/dev/null
mkdir -p "$results_dir"
/usr/bin/python3 "$repo/tests/soak/monkey.py" --program "$build/app/lumacrest" --seconds "$seconds" \
    ${seed:+--seed "$seed"} --figures "$results_dir/$(date -u +%F)-monkey.md"
