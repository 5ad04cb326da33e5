#!/usr/bin/env bash
# Browsing a folder, lumacrest against other viewers: (1) the time from the next-picture key to
# the next 4000 x 3000 (12 megapixel) JPEG on the screen, each viewer with its own next key,
# pressed two seconds after the first picture showed; (2) the time to the first picture when it
# is opened in a folder of 10,000 files and in a folder of one. The screen is read back by
# bench/viewers/ScreenProbe.cpp (the first picture carries cyan marker patches, the next one
# magenta; see bench/viewers/make-folders.py). All tools run on one Xvfb display with openbox;
# each takes one unmeasured warm-up run, then RUNS rounds in which the tools take turns, as in
# bench/viewers.sh.
#
# The peers are for this benchmark only: the script installs them with apt-get.
# Usage: bench/browse.sh [TOOL...]   (default: lumacrest qimgv eog gwenview)
# Environment: RUNS (5), LUMACREST (a release lumacrest; built in build when missing),
# LUMACREST_BENCH_CACHE (where the pictures are kept), RESULTS_DIR (bench/results),
# VIEWERS_DISPLAY (display number, default 123), SETTLE (seconds before the key, 2).
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
. "$here/install-packages.sh"
. "$here/viewers/display.sh"

repo=$(cd "$here/.." && pwd)
runs=${RUNS:-5}
settle=${SETTLE:-2}
cache_root=${LUMACREST_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumacrest-bench}
photos=$cache_root/viewers
folders=$cache_root/browse
results_dir=${RESULTS_DIR:-$here/results}
display=:${VIEWERS_DISPLAY:-123}
tools=("$@")
[ ${#tools[@]} -eq 0 ] && tools=(lumacrest qimgv eog gwenview)

peer_packages=(qimgv eog gwenview xvfb openbox xdotool x11-utils libxdamage-dev libxtst-dev)

# Each viewer's own key for the next picture.
next_key() {
    case $1 in
    lumacrest) echo Next ;;   # Page Down
    *) echo Right ;;
    esac
}

make_folders() {
    [ -f "$folders/.complete" ] && return 0
    if [ ! -f "$photos/.complete" ]; then
        mkdir -p "$photos"
        /usr/bin/python3 "$here/viewers/make-photo.py" "$photos"
        touch "$photos/.complete"
    fi
    /usr/bin/python3 "$here/viewers/make-folders.py" "$photos" "$folders"
    touch "$folders/.complete"
}

# Seconds for one measurement; empty on failure. $1 tool, $2 what (next, one, big).
probe_once() {
    local tool=$1 what=$2
    case $what in
    next)
        "$PROBE" --key "$(next_key "$tool")" --first-marker 00FFFF --settle "$settle" --marker FF00FF \
            --min-pixels 300 --timeout 20 -- $(tool_command "$tool") "$folders/pair/photo1.jpg" 2>>"$log" || true ;;
    *)
        "$PROBE" --marker FF00FF --min-pixels 300 --timeout 20 -- \
            $(tool_command "$tool") "$folders/$what/photo.jpg" 2>>"$log" || true ;;
    esac
}

# One case "tool:what".
time_case() { probe_once "${1%%:*}" "${1##*:}"; }

main() {
    install_packages "${peer_packages[@]}"
    build_programs
    raise_priority
    make_folders
    begin_session

    cases=()
    for tool in "${tools[@]}"; do
        for what in next one big; do cases+=("$tool:$what"); done
    done
    run_rounds time_case

    local table best= bestTool= own ratio
    table=$(
        echo "| viewer | Next key to the next 12 MP JPEG | first picture, folder of 1 | first picture, folder of 10,000 |"
        echo "|---|---|---|---|"
        for tool in "${tools[@]}"; do
            printf "| %s (%s) |" "$tool" "$(next_key "$tool")"
            for what in next one big; do
                printf " %s |" "$(median <"$work/$tool-$what.txt" 2>/dev/null || echo -)"
            done
            echo
        done
    )
    for tool in "${tools[@]}"; do
        [ "$tool" = lumacrest ] && continue
        m=$(median <"$work/$tool-next.txt" 2>/dev/null || echo -)
        [ "$m" = - ] && continue
        if [ -z "$best" ] || awk -v a="$m" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$m bestTool=$tool; fi
    done
    own=$(median <"$work/lumacrest-next.txt" 2>/dev/null || echo -)
    ratio=-
    [ -n "$best" ] && [ "$own" != - ] && ratio=$(awk -v a="$own" -v b="$best" 'BEGIN {printf "%.2f", a / b}')

    local out
    out=$results_dir/$(date -u +%F)-browse.md
    mkdir -p "$results_dir"
    {
        echo "# Browsing: the next picture and a large folder, lumacrest against other viewers, $(date -u '+%F %H:%M') UTC"
        echo
        echo "bench/browse.sh: median seconds of $runs runs after a warm-up run; Xvfb $screen with"
        echo "openbox, the tools taking turns. Next: from the viewer's next-picture key (pressed ${settle} s"
        echo "after the first 4000 x 3000 JPEG showed) to the first read-back of the X root window that"
        echo "shows the second picture's marker. First picture: from starting the viewer with the file"
        echo "to its marker on the screen, the file alone in its folder or among 9,999 other JPEG files."
        echo "Machine: $(nproc) cores; load average $load_before before and $load_after after the run;"
        echo "priority: $boost."
        echo
        echo "$table"
        echo
        echo "Next: lumacrest $own s, fastest peer ${best:--} s (${bestTool:--}): ratio $ratio (goal at most 0.50)."
    } >"$out"
    show_results "$out"
}

main
