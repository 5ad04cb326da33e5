#!/usr/bin/env bash
# Replays the malformed-file suite under valgrind memcheck on a plain build (no sanitizers), so a
# read of uninitialised memory (a pixel buffer not filled before a partial decode) fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LUMACREST_PLAIN_BUILD:-build-plain}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DLUMACREST_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target lumacrest_malformed_replay >/dev/null
valgrind --tool=memcheck --error-exitcode=99 --track-origins=yes --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --quiet \
  "$build/tests/lumacrest_malformed_replay" tests/malformed
