# Sourced by the comparison scripts (viewers.sh, browse.sh): the release program and the screen
# probe, the priority, the display (Xvfb with openbox on $display) and a session on it, a tool's
# command line, the rounds of measurements and the median.
# They use the caller's $repo, $display, $LUMACREST and $PROBE; VIEWERS_SCREEN sets the screen
# (WIDTHxHEIGHTxDEPTH, default 1920x1080x24) and $screen holds it.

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
screen=${VIEWERS_SCREEN:-1920x1080x24}
start_display() {
    Xvfb "$display" -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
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

# On a shared machine the benchmark's processes get a larger share of the processors: the nice
# value of its scheduling group is lowered (as root; VIEWERS_BOOST=0 leaves it). Sets $boost.
raise_priority() {
    boost=none
    if [ "${VIEWERS_BOOST:-1}" != 0 ] && echo -15 2>/dev/null >/proc/self/autogroup; then
        boost="scheduling group nice -15"
    fi
}

# The probe's log ($log), a work folder ($work, removed at exit) and the display, with a fresh
# configuration for every tool, so no earlier session's window sizes or dialogs count.
begin_session() {
    log=$(mktemp)
    work=$(mktemp -d)
    trap 'stop_display; rm -rf "$work"' EXIT
    start_display
    export DISPLAY=$display
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
}

# A warm-up run of every case of $cases ("tool:what"; page cache, font caches, first-run
# configuration), then $runs rounds in which the cases take turns; the seconds of each case go to
# $work/TOOL-WHAT.txt, and the load average before and after to $load_before and $load_after.
# $1: the function that times one case (prints seconds, nothing on failure).
run_rounds() {
    local time_case=$1 c t round
    load_before=$(cut -d' ' -f1-3 /proc/loadavg)
    for c in "${cases[@]}"; do "$time_case" "$c" >/dev/null; done
    for round in $(seq "$runs"); do
        for c in "${cases[@]}"; do
            t=$("$time_case" "$c")
            echo "$round $c ${t:-fail}" >&2
            [ -n "$t" ] && echo "$t" >>"$work/${c/:/-}.txt"
        done
    done
    load_after=$(cut -d' ' -f1-3 /proc/loadavg)
}

# Prints the results file $1, then what the probe and the tools said, counted.
show_results() {
    cat "$1"
    if [ -s "$log" ]; then
        echo "Probe messages:" >&2
        sort "$log" | uniq -c >&2
    fi
    rm -f "$log"
}

median() { sort -g | awk '{v[NR]=$1} END {if (NR == 0) print "-"; else if (NR % 2) print v[(NR+1)/2]; else printf "%.4f\n", (v[NR/2]+v[NR/2+1])/2}'; }
