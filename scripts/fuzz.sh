#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them.
#   scripts/fuzz.sh check              replay every committed corpus, then fuzz each target for
#                                      FUZZ_SECONDS (30) seconds, two targets at a time; any
#                                      crash, leak, timeout or out-of-memory report fails
#   scripts/fuzz.sh campaign SECONDS [TARGET...]
#                                      each target under nice 19 until it has used SECONDS of CPU,
#                                      FUZZ_PARALLEL (1) targets at once, new inputs merged into
#                                      tests/fuzz/corpus/<target>, final statistics kept under
#                                      bench/fuzz/
#   scripts/fuzz.sh seeds              regenerate the seed inputs and merge them into the corpora
#   scripts/fuzz.sh merge TARGET DIR...
#                                      merge other corpus folders (a campaign run in a second
#                                      checkout at the same time) into tests/fuzz/corpus/TARGET
#   scripts/fuzz.sh totals             seconds, executions and findings of the campaign so far
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${LUMACREST_FUZZ_BUILD:-build-fuzz}
targets_all=(bmp gif pcx tga ico raw jpeg png tiff webp avif heif jxl gif_roundtrip dib exif)
limits=(-timeout=5 -rss_limit_mb=1024 -malloc_limit_mb=320)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Builds the named fuzz targets (all of them and the seed maker when none is named).
configure_and_build() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMACREST_FUZZ=ON -DLUMACREST_TESTS=OFF >/dev/null
  local names=()
  if [ $# -gt 0 ]; then
    for t in "$@"; do names+=(--target "fuzz_$t"); done
  else
    for t in "${targets_all[@]}"; do names+=(--target "fuzz_$t"); done
    names+=(--target fuzz_make_seeds)
  fi
  cmake --build "$build" -j"${FUZZ_JOBS:-$(nproc)}" "${names[@]}" >/dev/null
}

# Merges the given folders into tests/fuzz/corpus/$1, keeping only inputs that add coverage.
# The committed corpus is replaced only when the merge worked and gave something.
merge_corpus() {
  local t=$1
  shift
  local out="$build/merged-$t"
  rm -rf "$out" && mkdir -p "$out" "tests/fuzz/corpus/$t"
  nice -n "${MERGE_NICE:-0}" "$build/tests/fuzz/fuzz_$t" "${limits[@]}" -merge=1 "$out" "tests/fuzz/corpus/$t" "$@" \
    >"$build/merge-$t.log" 2>&1 || return 1
  [ -n "$(ls -A "$out")" ] || return 1
  rm -rf "tests/fuzz/corpus/$t" && cp -r "$out" "tests/fuzz/corpus/$t"
}

# Replays the corpus, then fuzzes for $2 seconds with new inputs kept in a scratch folder.
check_one() {
  local t=$1 seconds=$2
  local work="$build/fuzz-work/$t"
  rm -rf "$work" && mkdir -p "$work/new" "$work/artifacts"
  local bin="$build/tests/fuzz/fuzz_$t"
  local corpus="tests/fuzz/corpus/$t"
  if ! "$bin" "${limits[@]}" -runs=0 -artifact_prefix="$work/artifacts/" "$corpus" >"$work/replay.log" 2>&1; then
    echo "FAIL $t: corpus replay (see $work/replay.log)"; tail -30 "$work/replay.log"; return 1
  fi
  if ! "$bin" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" "$work/new" "$corpus" >"$work/fuzz.log" 2>&1; then
    echo "FAIL $t: finding (see $work/fuzz.log, inputs in $work/artifacts)"; tail -40 "$work/fuzz.log"; return 1
  fi
  echo "ok   $t: $(grep -c . <(ls "$corpus")) corpus inputs replayed, $(grep -m1 stat::number_of_executed_units "$work/fuzz.log" | awk '{print $2}') runs in ${seconds}s"
}

# One target's campaign: fuzzes under nice 19 until the fuzzer has used $2 seconds of CPU (a run
# starved by other work on the machine goes on for longer on the wall clock), merges what it found
# into the committed corpus and writes the statistics under bench/fuzz/.
campaign_one() {
  local t=$1 seconds=$2
  local work="$build/campaign/$t"
  rm -rf "$work" && mkdir -p "$work/new" "$work/artifacts" "$work/load"
  local stamp bin segment=0 rc=0 runs=0 spurious=0 cpu=0 log n timeout left
  stamp=$(date -u +%Y%m%dT%H%M%SZ)
  bin="$build/tests/fuzz/fuzz_$t"
  # At nice 19 on a loaded machine an input can take longer than the timeout for lack of CPU:
  # a timeout is replayed at normal priority, and when it then runs well within the limit
  # the run goes on (the input is kept under load/); anything else ends it as a finding.
  while [ "$cpu" -lt $((seconds - 5)) ]; do
    segment=$((segment + 1))
    log="$work/fuzz-$segment.log"
    # The wall-clock bound of a segment is the CPU time still owed: the wall clock runs at
    # least as fast as one thread's CPU time, so a segment never overshoots.
    left=$((seconds - cpu))
    set +e
    TIMEFORMAT='%U %S'
    { time nice -n 19 "$bin" "${limits[@]}" -max_total_time="$left" -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" "$work/new" "tests/fuzz/corpus/$t" >"$log" 2>&1; } 2>"$work/cpu-$segment"
    rc=$?
    set -e
    n=$(grep -m1 stat::number_of_executed_units "$log" | awk '{print $2}' || true)
    runs=$((runs + ${n:-0}))
    cpu=$(cat "$work"/cpu-* | awk '{ s += $1 + $2 } END { printf "%.0f", s }')
    [ $rc -eq 0 ] && continue
    timeout=$(ls "$work/artifacts"/timeout-* 2>/dev/null | head -1 || true)
    if [ -n "$timeout" ] && "$bin" -timeout=1 -rss_limit_mb=1024 -malloc_limit_mb=320 "$timeout" >"$work/recheck.log" 2>&1; then
      mv "$timeout" "$work/load/"
      spurious=$((spurious + 1))
      rc=0
      continue
    fi
    break
  done
  # Keep the corpus minimal: merge what the run found into the committed corpus.
  MERGE_NICE=19 merge_corpus "$t" "$work/new" || echo "$t: merge failed, corpus left as it was (see $build/merge-$t.log)"
  local cov
  cov=$(grep -hE '^#[0-9]+' "$work"/fuzz-*.log | grep -oE 'cov: [0-9]+ ft: [0-9]+' | tail -1)
  {
    echo "target: $t"
    echo "started: $stamp"
    echo "ended: $(date -u +%Y%m%dT%H%M%SZ)"
    echo "cpu_seconds_asked: $seconds"
    echo "segments: $segment"
    echo "exit: $rc"
    echo "executions: $runs"
    echo "cpu_seconds: $cpu"
    echo "final coverage: $cov"
    echo "findings: $(ls "$work/artifacts" | wc -l)"
    echo "timeouts from CPU starvation at nice 19, rechecked under 1 s: $spurious"
    echo "corpus_after_merge: $(ls "tests/fuzz/corpus/$t" | wc -l)"
    for f in "$work"/fuzz-*.log; do
      echo "--- $(basename "$f")"
      grep -E '^#[0-9]+ +DONE' "$f" | tail -1 || true
      grep '^stat::' "$f" || true
    done
  } >"bench/fuzz/$t-$stamp.txt"
  echo "$t: exit $rc, $runs runs, $cpu CPU seconds, $spurious load timeouts"
  if [ $rc -ne 0 ]; then cp "$work/artifacts"/* bench/fuzz/findings/ 2>/dev/null || true; fi
}

case "${1:-check}" in
check)
  configure_and_build
  seconds=${FUZZ_SECONDS:-30}
  export -f check_one; export build seconds
  export limits_str="${limits[*]}"
  status=0
  printf '%s\n' "${targets_all[@]}" |
    xargs -P 2 -I{} bash -c 'limits=($limits_str); check_one {} "$seconds"' || status=1
  exit $status
  ;;
campaign)
  seconds=${2:?CPU seconds per target}
  shift 2
  targets=("$@")
  [ ${#targets[@]} -eq 0 ] && targets=("${targets_all[@]}")
  FUZZ_JOBS=${FUZZ_JOBS:-4} configure_and_build "${targets[@]}"
  mkdir -p bench/fuzz/findings
  export -f campaign_one merge_corpus; export build limits_str="${limits[*]}" seconds
  printf '%s\n' "${targets[@]}" |
    xargs -P "${FUZZ_PARALLEL:-1}" -I{} bash -c 'limits=($limits_str); campaign_one {} "$seconds"'
  ;;
seeds)
  configure_and_build
  rm -rf "$build/seeds" && "$build/tests/fuzz/fuzz_make_seeds" "$build/seeds"
  for t in "${targets_all[@]}"; do
    merge_corpus "$t" "$build/seeds/$t" || { echo "$t: merge failed (see $build/merge-$t.log)"; exit 1; }
    echo "$t: $(ls "tests/fuzz/corpus/$t" | wc -l) inputs"
  done
  ;;
merge)
  t=${2:?target}
  shift 2
  [ $# -gt 0 ] || { echo "merge: name the corpus folders to merge"; exit 2; }
  configure_and_build "$t"
  merge_corpus "$t" "$@" || { echo "merge: failed (see $build/merge-$t.log)"; exit 1; }
  echo "$t: $(ls "tests/fuzz/corpus/$t" | wc -l) inputs"
  ;;
totals)
  # What the campaign has done so far, per target, from the statistics files under bench/fuzz/
  # (runs from before CPU seconds were recorded count their planned length).
  printf '%-14s %6s %10s %14s %9s\n' target runs seconds executions findings
  for t in "${targets_all[@]}"; do
    files=(bench/fuzz/"$t"-*.txt)
    [ -e "${files[0]}" ] || continue
    for f in "${files[@]}"; do
      cpu=$(awk '/^cpu_seconds:/ { print $2 }' "$f")
      runs=$(awk '/^executions:/ { print $2 }' "$f")
      [ -n "$runs" ] || runs=$(awk '/^stat::number_of_executed_units:/ { s += $2 } END { print s + 0 }' "$f")
      echo "${cpu:-$(awk '/^seconds:/ { print $2 }' "$f")} $runs $(awk '/^findings:/ { print $2 }' "$f")"
    done | awk -v t="$t" '{ s += $1; e += $2; f += $3; n++ } END { printf "%-14s %6d %10d %14d %9d\n", t, n, s, e, f }'
  done
  ;;
*)
  echo "usage: $0 check | campaign SECONDS [TARGET...] | seeds | totals" >&2
  exit 2
  ;;
esac
