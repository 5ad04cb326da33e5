#!/usr/bin/env bash
# The desktop program's own benchmarks through its real classes on the offscreen platform:
# repainting a 1920 x 1080 view of the benchmark photograph at every zoom (lumacrest_view_bench,
# Google Benchmark) and the event loop's worst delay and the resident memory while operations
# run, while Save As writes a PNG and while a JPEG of about 100 megapixels opens
# (lumacrest_responsiveness_bench). Writes bench/results/<date>-view-paint.md and
# <date>-responsiveness.md.
#
# With the 300-megapixel rows (lumacrest_view_large_bench, when at least 8 GiB are available):
# repainting a 20000 x 15000 picture made in memory at every zoom, fitted and stretched, and the
# time and memory of its display copies; writes <date>-view-300mp.md.
#
# Usage: bench/app.sh [paint] [responsiveness] [300mp]   (all three when none is named)
# Environment: LUMACREST_BENCH_CACHE (where bench/viewers.sh keeps the pictures; they are drawn
# when missing), RESULTS_DIR (bench/results), APP_BENCH_BOOST=0 leaves the priority as it is.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
cache=${LUMACREST_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumacrest-bench}/viewers
results_dir=${RESULTS_DIR:-$here/results}
build=$repo/build

if [ ! -f "$cache/.complete" ]; then
    mkdir -p "$cache"
    /usr/bin/python3 "$here/viewers/make-photo.py" "$cache"
    touch "$cache/.complete"
fi
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMACREST_BENCH=ON >/dev/null
cmake --build "$build" --target lumacrest_view_bench lumacrest_responsiveness_bench lumacrest_view_large_bench \
    -j2 >/dev/null
parts=" ${*:-paint responsiveness 300mp} "

# On a shared machine the benchmark gets a larger share of the processors (as root).
boost=none
if [ "${APP_BENCH_BOOST:-1}" != 0 ] && echo -15 2>/dev/null >/proc/self/autogroup; then
    boost="scheduling group nice -15"
fi
export LUMACREST_BENCH_PHOTO=$cache/photo.bmp QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work
stamp=$(date -u '+%F %H:%M')
mkdir -p "$results_dir"

if [[ $parts == *" paint "* ]]; then
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
"$build/bench/lumacrest_view_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 --benchmark_format=csv 2>/dev/null >"$work/paint.csv"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
{
    echo "# Repainting a 1920 x 1080 view of the photograph, $stamp UTC"
    echo
    echo "bench/app.sh: lumacrest_view_bench (bench/app/ViewPaintBench.cpp), Release build, the real"
    echo "view on the offscreen platform (paint event, off-screen buffer, copy to the backing store),"
    echo "scrolled to the middle of the picture; median wall milliseconds of 5 repetitions per repaint."
    echo "Alpha: a plane varying from 64 to 255 over the picture; 8-bit: Decrease Bpp with the optimized"
    echo "palette. Goal: at most 4 ms everywhere. Machine: $(nproc) cores; load average $load_before before"
    echo "and $load_after after; priority: $boost."
    echo
    echo "| zoom | 8-bit | 8-bit + alpha | 24-bit | 24-bit + alpha |"
    echo "|---|---|---|---|---|"
    for zoom8 in 1 2 4 8 16 32 64 128; do
        label=$(awk -v z="$zoom8" 'BEGIN { if (z < 8) printf "1/%d", 8 / z; else printf "%d", z / 8 }')
        printf "| %s |" "$label"
        for variant in "8/alpha:0" "8/alpha:1" "24/alpha:0" "24/alpha:1"; do
            value=$(grep "bpp:$variant/zoom_x8:$zoom8/real_time_median" "$work/paint.csv" | cut -d, -f3)
            printf " %.2f |" "${value:-0}"
        done
        echo
    done
} >"$results_dir/$(date -u +%F)-view-paint.md"
cat "$results_dir/$(date -u +%F)-view-paint.md"
fi

if [[ $parts == *" responsiveness "* ]]; then
# Opening a JPEG of about 100 megapixels (the photograph 3 x 3, made once into the cache) is
# measured only when the machine has the memory for it.
big_jpeg=none
available_gib=$(free -g | awk '/^Mem:/ { print $7 }')
if [ "${available_gib:-0}" -ge 8 ]; then
    big_jpeg=$cache/photo-3x3.jpg
    export LUMACREST_BENCH_BIG_JPEG=$big_jpeg
fi
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
"$build/bench/lumacrest_responsiveness_bench" 2>/dev/null >"$work/responsiveness.md"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
{
    echo "# Responsiveness and memory while operations run, $stamp UTC"
    echo
    echo "bench/app.sh: lumacrest_responsiveness_bench (bench/app/ResponsivenessBench.cpp), Release"
    echo "build, the real document and view (1920 x 1080) on the offscreen platform, the photograph"
    echo "as a 24-bit BMP. Each operation runs on the worker as the menu starts it; a precise 5 ms timer"
    echo "records how late each tick comes through the operation, its completion (refit, repaint,"
    echo "status bar) and 100 ms after. Save As PNG writes the photograph (as the operations left"
    echo "it) to a new file through the document's Save As; the open reads the photograph tiled 3 x 3"
    echo "(12000 x 9000, JPEG quality 90) as File Open does, until the whole picture is in the"
    echo "document (the row is missing when the machine had under 8 GiB available: here"
    echo "${available_gib:-?} GiB, file $big_jpeg). Goal: worst delay at most 50 ms. Resident memory from"
    echo "/proc/self/statm. Machine: $(nproc) cores; load average $load_before before and $load_after"
    echo "after; priority: $boost."
    echo
    cat "$work/responsiveness.md"
} >"$results_dir/$(date -u +%F)-responsiveness.md"
cat "$results_dir/$(date -u +%F)-responsiveness.md"
fi

if [[ $parts == *" 300mp "* ]]; then
available=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
if [ "$available" -lt 8 ]; then
    echo "300-megapixel rows skipped: $available GiB available, 8 needed" >&2
else
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
/usr/bin/time -f '%M' -o "$work/peak" "$build/bench/lumacrest_view_large_bench" 2>/dev/null >"$work/large.md"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
{
    echo "# Repainting a 1920 x 1080 view of a 300-megapixel picture, $stamp UTC"
    echo
    echo "bench/app.sh 300mp: lumacrest_view_large_bench (bench/app/ViewLargeBench.cpp), Release build, the"
    echo "real view on the offscreen platform (paint event, off-screen buffer, copy to the backing store)."
    echo "The picture, 20000 x 15000, is made in memory from the benchmark photograph (5 x 5 copies,"
    echo "mirrored at the seams); one picture at a time. 8-bit palette: Decrease Bpp with the optimized"
    echo "palette; gray: Gray Scale; alpha: a plane varying from 64 to 255; Display P3: the 24-bit picture"
    echo "with that profile, converted to the screen's colours (sRGB). Scrolled to the middle of the"
    echo "picture; median wall milliseconds of 25 repaints, and the first repaint at that zoom with no"
    echo "tiles made yet (levels not kept are made from the picture, the tiles in view only). Goal: at"
    echo "most 4 ms. Machine: $(nproc) cores; load average $load_before before and $load_after after;"
    echo "priority: $boost; peak resident memory of the run $(( $(cat "$work/peak") / 1024 )) MiB."
    echo
    cat "$work/large.md"
} >"$results_dir/$(date -u +%F)-view-300mp.md"
cat "$results_dir/$(date -u +%F)-view-300mp.md"
fi
fi
