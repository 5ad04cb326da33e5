#!/usr/bin/env bash
# Start-up of the desktop program against the viewers people use on Linux: the time from
# starting a viewer with a file to the first moment the X server's screen shows the picture,
# read back from the root window in a tight loop by bench/viewers/ScreenProbe.cpp. The pictures
# (bench/viewers/make-photo.py) carry flat magenta patches where every viewer shows them, 1:1
# from the corner, 1:1 centred or fitted to its window; the HEIC and WebP versions are made from
# the PNG by heif-enc and cwebp at quality 90, as the JPEG. All tools run on one Xvfb display with
# openbox; each takes one unmeasured warm-up run, then RUNS rounds in which the tools take turns.
# The 512 x 256 DLR picture is timed for lumacrest alone: its "DL Image Parameter" dialog is
# answered with Return as soon as it is on the screen.
#
# The peers are for this benchmark only: the script installs them with apt-get.
# Usage: bench/viewers.sh [TOOL...]   (default: lumacrest feh qimgv eog gwenview)
# Environment: RUNS (5), LUMACREST (a release lumacrest; built in build when missing),
# LUMACREST_BENCH_CACHE (where the pictures are kept), RESULTS_DIR (bench/results),
# VIEWERS_DISPLAY (display number, default 122), VIEWERS_SCREEN (Xvfb screen, default 1920x1080x24),
# VIEWERS_FORMATS (the pictures, default "jpg png bmp heic webp dlr").
set -euo pipefail
export LC_ALL=C
. "$(dirname "$0")/install-packages.sh"
. "$(dirname "$0")/viewers/display.sh"

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
runs=${RUNS:-5}
cache=${LUMACREST_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumacrest-bench}/viewers
results_dir=${RESULTS_DIR:-$here/results}
display=:${VIEWERS_DISPLAY:-122}
tools=("$@")
[ ${#tools[@]} -eq 0 ] && tools=(lumacrest feh qimgv eog gwenview)
# VIEWERS_FORMATS picks some of the pictures (for example "bmp jpg"; the DLR one is "dlr").
read -r -a formats <<<"${VIEWERS_FORMATS:-jpg png bmp heic webp dlr}"
with_dlr=0
[[ " ${formats[*]} " == *" dlr "* ]] && with_dlr=1
formats=("${formats[@]/dlr/}")
read -r -a formats <<<"${formats[*]}"
# Formats a viewer may have no reader for on this machine: each viewer is tried on them once
# first, and a format it shows no picture of within a few seconds is left out of its rounds.
optional_formats=(heic webp)

peer_packages=(feh qimgv eog gwenview xvfb openbox xdotool x11-utils libxdamage-dev libxtst-dev libheif-examples webp)

install_peers() { install_packages "${peer_packages[@]}"; }

make_pictures() {
    [ -f "$cache/.complete" ] && return 0
    mkdir -p "$cache"
    /usr/bin/python3 "$here/viewers/make-photo.py" "$cache"
    touch "$cache/.complete"
}

# The HEIC and WebP versions, made when missing (so a cache made before they were added gets them).
make_codec_pictures() {
    [ -f "$cache/photo.heic" ] || heif-enc -q 90 "$cache/photo.png" -o "$cache/photo.heic" >/dev/null
    [ -f "$cache/photo.webp" ] || cwebp -quiet -q 90 "$cache/photo.png" -o "$cache/photo.webp"
}

# Seconds to the picture on screen, one run; empty on failure.
probe_once() {
    local tool=$1 file=$2 marker=FF00FF tolerance=24
    local answer=
    if [ "${file##*.}" = dlr ]; then
        marker=171717 tolerance=0
        # The raw dialog gets Return as soon as it is on the screen.
        (
            for _ in $(seq 4000); do
                if xdotool search --onlyvisible --name '^DL Image Parameter$' >/dev/null 2>&1; then
                    xdotool key Return
                    break
                fi
                sleep 0.002
            done
        ) &
        answer=$!
    fi
    "$PROBE" --marker $marker --tolerance $tolerance --min-pixels 300 --timeout "${probe_timeout:-20}" -- \
        $(tool_command "$tool") "$file" 2>>"$log" || true
    if [ -n "$answer" ]; then
        kill "$answer" 2>/dev/null || true
        wait "$answer" 2>/dev/null || true
    fi
}


# One case "tool:format".
time_case() { probe_once "${1%%:*}" "$cache/photo.${1##*:}"; }

# Whether the tool shows the picture of format $2 at all (a first, unmeasured run; 8 seconds).
opens() {
    local t
    t=$(probe_timeout=8 time_case "$1:$2")
    [ -n "$t" ]
}

main() {
    install_peers
    build_programs
    raise_priority
    make_pictures
    make_codec_pictures
    begin_session

    cases=()
    for tool in "${tools[@]}"; do
        for f in "${formats[@]}"; do
            if [[ " ${optional_formats[*]} " == *" $f "* ]] && ! opens "$tool" "$f"; then
                touch "$work/$tool-$f.cannot"
                continue
            fi
            cases+=("$tool:$f")
        done
        [ "$tool" = lumacrest ] && [ $with_dlr = 1 ] && cases+=("lumacrest:dlr")
    done
    run_rounds time_case

    local table
    table=$(
        declare -A label=([jpg]="JPEG q90" [png]=PNG [bmp]=BMP [heic]="HEIC q90" [webp]="WebP q90" [dlr]="DLR 512x256")
        local columns=("${formats[@]}")
        [ $with_dlr = 1 ] && columns+=(dlr)
        printf "| viewer |"; for f in "${columns[@]}"; do printf " %s |" "${label[$f]}"; done; echo
        printf "|---|"; for f in "${columns[@]}"; do printf -- "---|"; done; echo
        for tool in "${tools[@]}"; do
            printf "| %s |" "$tool"
            for f in "${columns[@]}"; do
                if [ "$f" = dlr ] && [ "$tool" != lumacrest ]; then
                    printf " — |"
                elif [ -e "$work/$tool-$f.cannot" ]; then
                    printf " cannot open it here |"
                else
                    printf " %s |" "$(median <"$work/$tool-$f.txt" 2>/dev/null || echo -)"
                fi
            done
            echo
        done
    )
    local fastest
    fastest=$(
        for f in "${formats[@]}"; do
            best= bestTool=
            for tool in "${tools[@]}"; do
                [ "$tool" = lumacrest ] || [ -e "$work/$tool-$f.cannot" ] && continue
                m=$(median <"$work/$tool-$f.txt" 2>/dev/null || echo -)
                [ "$m" = - ] && continue
                if [ -z "$best" ] || awk -v a="$m" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$m bestTool=$tool; fi
            done
            own=$(median <"$work/lumacrest-$f.txt" 2>/dev/null || echo -)
            if [ -n "$best" ] && [ "$own" != - ]; then
                ratio=$(awk -v a="$own" -v b="$best" 'BEGIN {printf "%.2f", a / b}')
                echo "| $f | $own | $best ($bestTool) | $ratio |"
            fi
        done
    )
    local out
    out=$results_dir/$(date -u +%F)-viewers.md
    mkdir -p "$results_dir"
    {
        echo "# Start-up: picture on screen, lumacrest against other viewers, $(date -u '+%F %H:%M') UTC"
        echo
        echo "bench/viewers.sh: median seconds of $runs runs after a warm-up run, from starting the viewer"
        echo "with the file to the first read-back of the X root window that shows the picture's marker"
        echo "patch; Xvfb $screen with openbox, the tools taking turns. Pictures from"
        echo "bench/viewers/make-photo.py (4000 x 3000: JPEG $(du -h "$cache/photo.jpg" | cut -f1), PNG"
        echo "$(du -h "$cache/photo.png" | cut -f1), BMP $(du -h "$cache/photo.bmp" | cut -f1), HEIC $(du -h "$cache/photo.heic" | cut -f1),"
        echo "WebP $(du -h "$cache/photo.webp" | cut -f1)). \"cannot open it here\": the viewer showed no picture of that"
        echo "format within 8 seconds on this machine (no reader for it installed)."
        echo "Machine: $(nproc) cores; load average $load_before before and $load_after after the run;"
        echo "priority: $boost."
        echo
        echo "$table"
        echo
        if [ -n "$fastest" ]; then
            echo "| format | lumacrest | fastest peer | ratio (goal at most 1.00) |"
            echo "|---|---|---|---|"
            echo "$fastest"
        fi
    } >"$out"
    show_results "$out"
}

main
