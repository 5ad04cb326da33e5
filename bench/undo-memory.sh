#!/usr/bin/env bash
# Peak memory of Blur, Rotate, Resample and Gray Scale on a large picture in the desktop
# program (its document, worker, undo states and view on the offscreen platform), each case in
# a process of its own, one after the other; then Blur stopped as Esc does and undone. Writes a
# Markdown table to bench/results/<date>-undo-memory.md.
#
# Needs the Release build with the benchmarks (cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
# -DLUMACREST_BENCH=ON; cmake --build build --target lumacrest_undo_memory_bench) and, for the
# 300-megapixel default, at least 8 GiB of available memory (checked before each case).
#
# Usage: bench/undo-memory.sh [WIDTH HEIGHT]   (20000 15000)
# Environment: BUILD (build), RESULTS_DIR (bench/results).
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
width=${1:-20000}
height=${2:-15000}
build=${BUILD:-$repo/build}
results_dir=${RESULTS_DIR:-$here/results}
bench="$build/bench/lumacrest_undo_memory_bench"
[ -x "$bench" ] || { echo "$bench is missing: build the target lumacrest_undo_memory_bench" >&2; exit 1; }
mkdir -p "$results_dir"
# The pictures of the cases may pass the default pixel cap (a 12.345 degree turn of 300
# megapixels makes 430); the cap is not what is measured here.
export LUMACREST_MAX_PIXELS=$((1 << 30))
picture_gib=$(( width * height * 3 / (1 << 30) + 1 ))
need_gib=$(( picture_gib * 5 > 8 ? picture_gib * 5 : 8 ))

available_gib() { awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo; }

out="$results_dir/$(date -u +%Y-%m-%d)-undo-memory.md"
{
  echo "# Undo memory and peak memory of operations, $(date -u '+%Y-%m-%d %H:%M') UTC"
  echo
  echo "bench/undo-memory.sh $width $height: lumacrest_undo_memory_bench (Release) through the real"
  echo "document, worker, undo states and view on the offscreen platform; each case in a new process."
  echo "Machine: $(nproc) processors, $(awk '/^MemTotal:/ { printf "%.1f", $2 / 1048576 }' /proc/meminfo) GiB;"
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the start."
  echo
  "$bench" --header "$width" "$height"
  for case in blur rotate resample grayscale blur-small-budget cancel; do
    while [ "$(available_gib)" -lt "$need_gib" ]; do
      echo "waiting for $need_gib GiB of available memory ($(available_gib) now)" >&2
      sleep 10
    done
    # The stopped Blur on two processors, so that it is still running at its first percentage.
    pinned=()
    [ "$case" = cancel ] && pinned=(taskset -c 0,1)
    "${pinned[@]}" "$bench" "$case" "$width" "$height" 2>/dev/null | grep '^|' || echo "| $case | failed | | | | | | |"
  done
} | tee "$out"
echo "written to $out" >&2
