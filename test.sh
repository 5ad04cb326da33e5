#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test through CTest; then builds the operation core with ThreadSanitizer and runs its tests
# (the stress test among them), soaks the program on a private X server and drives it at random
# for a minute (the monkey; LUMACREST_MONKEY_SEED repeats a run); then builds the
# libFuzzer targets with clang, replays their corpora and fuzzes each for FUZZ_SECONDS (30)
# seconds, two at a time; then replays the malformed-file suite under valgrind on a plain build.
# Any failure, sanitizer report, fuzzer finding or valgrind error fails it.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
build=${LUMACREST_TEST_BUILD:-build-test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DLUMACREST_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 600) | tee "$build/ctest.log"
echo "== operation core under ThreadSanitizer (its own small build, no suppressions)"
bash scripts/tsan-operations.sh
echo "== soak test of the program on Xvfb (AddressSanitizer build)"
/usr/bin/python3 tests/soak/soak.py --program "$build/app/lumacrest" --figures "$build/soak-figures.md"
echo "== monkey on the program on Xvfb for 60 s (AddressSanitizer build; a new seed each run)"
/usr/bin/python3 tests/soak/monkey.py --program "$build/app/lumacrest" --seconds 60 \
    ${LUMACREST_MONKEY_SEED:+--seed "$LUMACREST_MONKEY_SEED"} --figures "$build/monkey-figures.md"
echo "== fuzz targets: corpus replay and short runs"
bash scripts/fuzz.sh check
echo "== malformed files under valgrind"
bash scripts/valgrind-malformed.sh
# One closing line for the whole run (every step above stops the script on a failure).
total=$(grep -Eo 'tests failed out of [0-9]+' "$build/ctest.log" | tail -n 1 | grep -Eo '[0-9]+$')
echo "tests: ${total:-0} passed, 0 failed"
