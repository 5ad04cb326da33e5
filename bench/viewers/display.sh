# Sourced by the comparison scripts (viewers.sh, browse.sh): the release program and the screen
# probe, the display (Xvfb with openbox on $display), a tool's command line and the median.
# They use the caller's $repo, $display, $LUMACREST and $PROBE.

build_programs() {
    local build=$repo/build
    LUMACREST=${LUMACREST:-$build/app/lumacrest}
    PROBE=${PROBE:-$build/bench/lumacrest_screen_probe}
    if [ ! -x "$LUMACREST" ] || [ ! -x "$PROBE" ]; then
        echo "Building a release lumacrest and the probe in $build" >&2
        cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMACREST_BENCH=ON >/dev/null
        cmake --build "$build" --target lumacrest lumacrest_screen_probe -j2 >/dev/null
    fi
}

xvfb_pid= wm_pid=
start_display() {
    Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
        sleep 0.05
    done
    DISPLAY=$display openbox >/dev/null 2>&1 &
    wm_pid=$!
    sleep 1
}

stop_display() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}

# The command line of a tool for a picture.
tool_command() {
    case $1 in
    lumacrest) echo "$LUMACREST" ;;
    *) echo "$1" ;;
    esac
}

median() { sort -g | awk '{v[NR]=$1} END {if (NR == 0) print "-"; else if (NR % 2) print v[(NR+1)/2]; else printf "%.4f\n", (v[NR/2]+v[NR/2+1])/2}'; }
