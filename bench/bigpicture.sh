#!/usr/bin/env bash
# A 300-megapixel photograph (20000 x 15000) as a JPEG (quality 90) and as a tiled TIFF (LZW,
# 256 x 256 tiles), made by vips from the start-up benchmark's photograph (bench/viewers/
# make-photo.py) enlarged five times with film grain added; lumacrest against Eye of GNOME,
# Gwenview and qimgv on one Xvfb screen with openbox, the tools taking turns, one warm-up run
# each, then RUNS rounds:
#   first picture: from the start to the first picture on the screen (flat magenta patches that
#     any fitted, reduced or whole view shows), read back by bench/viewers/ScreenProbe.cpp;
#   whole picture: from the start to the picture at 1:1, the viewer's 1:1 key pressed as soon
#     as the first picture is on the screen (cyan patches of
#     2600 x 1500 at the top-left corner and in the centre fill the window only at 1:1, and a
#     viewer can show 1:1 only from the whole picture);
#   peak memory: the largest VmHWM of the viewer's processes while the whole picture is shown.
# Beside them djpeg's time for the JPEG (to /dev/null, best of RUNS) and the program's start
# (lumacrest on a 64 x 64 JPEG, to its picture on the screen); then lumacrest_open_bench opens
# both files through File Open's path and reports the longest the window waited meanwhile.
#
# Usage: bench/bigpicture.sh [TOOL...]   (default: lumacrest eog gwenview qimgv)
# Environment: RUNS (3), LUMACREST (a release lumacrest; built in build when missing),
# LUMACREST_BENCH_CACHE (where the pictures are kept), RESULTS_DIR (bench/results),
# VIEWERS_DISPLAY (display number, default 124), TIMEOUT (seconds a viewer is given, 90).
# Needs about 5 GB of disk for the pictures and their intermediates, and memory for one
# 300-megapixel picture in one viewer at a time.
set -euo pipefail
export LC_ALL=C
. "$(dirname "$0")/install-packages.sh"
. "$(dirname "$0")/viewers/display.sh"

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
runs=${RUNS:-3}
timeout=${TIMEOUT:-90}
cache=${LUMACREST_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumacrest-bench}
big=$cache/bigpicture
results_dir=${RESULTS_DIR:-$here/results}
display=:${VIEWERS_DISPLAY:-124}
tools=("$@")
[ ${#tools[@]} -eq 0 ] && tools=(lumacrest eog gwenview qimgv)

install_packages "${bigpicture_packages[@]}"

# Each viewer's key for showing the picture at 1:1 (XTEST key names).
one_to_one_key() {
    case $1 in
    lumacrest) echo KP_Divide ;; # Normal Viewing (1:1)
    eog) echo ctrl+0 ;;          # Normal size
    gwenview) echo ctrl+0 ;;     # Zoom to 100 %
    qimgv) echo 3 ;;             # Fit normal (1:1)
    esac
}

make_pictures() {
    [ -f "$big/.complete" ] && return 0
    mkdir -p "$big" "$cache/viewers"
    [ -f "$cache/viewers/photo.png" ] || /usr/bin/python3 "$here/viewers/make-photo.py" "$cache/viewers"
    local t=$big/tmp
    mkdir -p "$t"
    # Five times the 4000 x 3000 photograph, with grain of its own at every pixel, so the codecs
    # work as on a real photograph of that size.
    vips resize "$cache/viewers/photo.png" "$t/up.v" 5 --kernel cubic
    vips gaussnoise "$t/noise.v" 20000 15000 --mean 128 --sigma 5
    vips cast "$t/noise.v" "$t/noise8.v" uchar
    vips add "$t/up.v" "$t/noise8.v" "$t/sum.v"
    vips linear --uchar -- "$t/sum.v" "$t/big.v" 1 -128
    rm -f "$t/up.v" "$t/noise.v" "$t/noise8.v" "$t/sum.v"
    # Magenta patches seen fitted, cyan patches that fill the window at 1:1 (drawn in place).
    vips draw_rect "$t/big.v" "255 0 255" 3000 9000 3000 3000 --fill
    vips draw_rect "$t/big.v" "255 0 255" 14000 3000 3000 3000 --fill
    vips draw_rect "$t/big.v" "0 255 255" 0 0 2600 1500 --fill
    vips draw_rect "$t/big.v" "0 255 255" 8700 6750 2600 1500 --fill
    # Each file in a folder of its own: a viewer that reads the neighbours of the picture it
    # shows ahead would otherwise read the other large picture too.
    mkdir -p "$big/jpg" "$big/tif" "$big/small"
    vips jpegsave "$t/big.v" "$big/jpg/big.jpg" --Q 90
    vips tiffsave "$t/big.v" "$big/tif/big.tif" --tile --tile-width 256 --tile-height 256 --compression lzw
    vips black "$t/small.v" 64 64 --bands 3
    vips draw_rect "$t/small.v" "255 0 255" 0 0 64 64 --fill
    vips jpegsave "$t/small.v" "$big/small/small.jpg" --Q 90
    rm -rf "$t"
    touch "$big/.complete"
}

# The largest VmHWM (kB) of the processes named $1 until the file $2 is removed, into $3.
watch_memory() {
    local name=$1 flag=$2 out=$3 peak=0 pid kb
    while [ -e "$flag" ]; do
        for pid in $(pgrep -x "$name" 2>/dev/null); do
            kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
            [ -n "$kb" ] && [ "$kb" -gt "$peak" ] && peak=$kb
        done
        echo "$peak" >"$out"
        sleep 0.05
    done
}

# Seconds from the start to the first picture; empty when none came.
first_once() {
    "$PROBE" --marker FF00FF --tolerance 24 --min-pixels 300 --timeout "$timeout" -- \
        $(tool_command "$1") "$2" 2>>"$log" || true
}

# Seconds from the start to the picture at 1:1 (the 1:1 key pressed once the first picture is
# on the screen), with the peak memory to $work/TOOL-EXT.mem.
whole_once() {
    local tool=$1 file=$2 flag=$work/watching ext=${2##*.} t
    touch "$flag"
    watch_memory "$tool" "$flag" "$work/$tool-$ext.mem.now" &
    local watcher=$!
    t=$("$PROBE" --key "$(one_to_one_key "$tool")" --first-marker FF00FF --first-min-pixels 300 --settle 0.05 \
        --from-start 1 --marker 00FFFF --tolerance 24 --min-pixels 60000 --timeout "$timeout" -- \
        $(tool_command "$tool") "$file" 2>>"$log" || true)
    rm -f "$flag"
    wait "$watcher" 2>/dev/null || true
    cat "$work/$tool-$ext.mem.now" >>"$work/$tool-$ext.mem"
    echo "$t"
}

# One case "tool:ext-first" or "tool:ext-whole".
time_case() {
    local tool=${1%%:*} ext what
    ext=${1#*:}
    what=${ext#*-}
    ext=${ext%%-*}
    if [ "$what" = first ]; then first_once "$tool" "$big/$ext/big.$ext"; else whole_once "$tool" "$big/$ext/big.$ext"; fi
}

djpeg_time() {
    local best= t
    for _ in $(seq "$runs"); do
        t=$( { /usr/bin/time -f %e djpeg -outfile /dev/null "$big/jpg/big.jpg" >/dev/null; } 2>&1 | tail -1)
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$t; fi
    done
    echo "$best"
}

main() {
    build_programs
    open_bench=$repo/build/bench/lumacrest_open_bench
    [ -x "$open_bench" ] || cmake --build "$repo/build" --target lumacrest_open_bench -j2 >/dev/null
    raise_priority
    make_pictures
    local djpeg
    djpeg=$(djpeg_time)
    begin_session
    cases=()
    for tool in "${tools[@]}"; do
        for ext in jpg tif; do
            cases+=("$tool:$ext-first" "$tool:$ext-whole")
        done
    done
    cases+=("start:small-first")
    tool_command() {
        case $1 in
        lumacrest | start) echo "$LUMACREST" ;;
        *) echo "$1" ;;
        esac
    }
    local saved_big=$big
    time_case_start() {
        if [ "${1%%:*}" = start ]; then first_once lumacrest "$saved_big/small/small.jpg"; else time_case "$1"; fi
    }
    run_rounds time_case_start

    # File Open's path on the offscreen platform, each file in a process of its own: how long
    # the window ever waited while the file was read, and the progress reports.
    local opening
    opening=$(
        for f in jpg/big.jpg tif/big.tif; do
            QT_QPA_PLATFORM=offscreen "$open_bench" "$big/$f" 2>/dev/null | sed -n "$([ "$f" = jpg/big.jpg ] && echo 1,3p || echo 3p)"
        done
    )
    local start
    start=$(median <"$work/start-small-first.txt" 2>/dev/null || echo -)
    local picture_mb=$((20000 * 15000 * 3 / 1048576))
    local out
    out=$results_dir/$(date -u +%F)-bigpicture.md
    mkdir -p "$results_dir"
    {
        echo "# A 300-megapixel picture (20000 x 15000): lumacrest against other viewers, $(date -u '+%F %H:%M') UTC"
        echo
        echo "$(nproc) processors, $(awk '/MemTotal/ {printf "%.0f", $2 / 1048576}' /proc/meminfo) GiB; Xvfb 1920x1080 with openbox;"
        echo "$runs rounds, the tools taking turns, medians; $boost; load average before $load_before, after $load_after."
        echo "JPEG $(du -m "$big/jpg/big.jpg" | cut -f1) MB (quality 90, 4:2:0), tiled TIFF $(du -m "$big/tif/big.tif" | cut -f1) MB"
        echo "(LZW, 256 x 256 tiles); the picture is $picture_mb MB as 24-bit pixels."
        echo "djpeg (libjpeg-turbo) to /dev/null: $djpeg s (best of $runs); lumacrest's start to a 64 x 64 JPEG on the screen: $start s."
        echo
        echo "| viewer | file | first picture (s) | whole picture (s) | peak memory (MB) |"
        echo "|---|---|---|---|---|"
        for tool in "${tools[@]}"; do
            for ext in jpg tif; do
                f=$(median <"$work/$tool-$ext-first.txt" 2>/dev/null || echo -)
                w=$(median <"$work/$tool-$ext-whole.txt" 2>/dev/null || echo -)
                m=$(sort -n "$work/$tool-$ext.mem" 2>/dev/null | tail -1)
                m=$([ -n "$m" ] && echo $((m / 1024)) || echo -)
                echo "| $tool | $ext | $f | $w | $m |"
            done
        done
        echo
        echo "Opening through File Open in lumacrest (bench/app/OpenBench.cpp, offscreen, a 5 ms event-loop probe):"
        echo
        echo "$opening"
    } >"$out"
    show_results "$out"
}

main
