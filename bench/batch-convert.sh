#!/usr/bin/env bash
# Times the batch form of lumacrest-cli convert on COUNT camera pictures (512 x 256 DLR with a
# text header, default 200, made by this script) against the same work done by a shell loop of
# one lumacrest-cli call per file: the batch form with one input, and the older IN OUT form.
# Every variant runs once to warm the caches and then RUNS times (default 5), the variants taking
# turns within each round so that a change in the machine's load hits them all alike; the output
# folder is emptied before each run (not timed), so every run writes new files. Prints a table
# of medians and writes it to bench/results/<date>-batch.md.
#
# Usage: bench/batch-convert.sh
# Environment: RUNS (5), COUNT (200), LUMACREST_CLI (a release lumacrest-cli; built in build-rel
# when missing), WORK_DIR (where the pictures and outputs go; a fresh temporary folder by
# default, removed at the end), RESULTS_DIR (bench/results).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
runs=${RUNS:-5}
count=${COUNT:-200}
results_dir=${RESULTS_DIR:-$here/results}

cli=${LUMACREST_CLI:-}
if [ -z "$cli" ]; then
    cli=$repo/build-rel/lumacrest-cli
    if [ ! -x "$cli" ]; then
        cmake -S "$repo" -B "$repo/build-rel" -DCMAKE_BUILD_TYPE=Release -DLUMACREST_TESTS=OFF \
            -DLUMACREST_APP=OFF >&2
        cmake --build "$repo/build-rel" -j2 --target lumacrest-cli >&2
    fi
fi

if [ -n "${WORK_DIR:-}" ]; then
    work=$WORK_DIR
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi

# The pictures: a smooth scene with sensor noise, different in each file, after a two-line
# header ending in CR LF as the camera sends it. Levels start at 16, so no CR LF pair appears
# among the pixels (the reader would then take the header for pixels).
make_pictures() {
    local dir=$1
    mkdir -p "$dir"
    /usr/bin/python3 - "$dir" "$count" <<'EOF'
import math, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
w, h = 512, 256
clamp = bytes(max(16, min(255, v - 64)) for v in range(512))  # index: level + 64
for n in range(count):
    rng = random.Random(n)
    cx, cy, r = rng.uniform(100, 400), rng.uniform(60, 200), rng.uniform(20, 80)
    wave = [50 * math.sin((x + 3 * n) / 37.0) for x in range(w)]
    data = bytearray(f"DRAMLOCK CAM {n:04d}\r\n512x256 GRAY8\r\n".encode())
    for y in range(h):
        c, dy2 = math.cos(y / 23.0), (y - cy) ** 2
        base = [int(96 + 120 * x / w + wave[x] * c + (60 if (x - cx) ** 2 + dy2 < r * r else 0)) for x in range(w)]
        data += bytes([clamp[b + (k & 15)] for b, k in zip(base, rng.randbytes(w))])
    with open(f"{folder}/pic-{n:04d}.dlr", "wb") as f:
        f.write(data)
EOF
}

pictures=$work/pictures
if [ "$(ls "$pictures" 2>/dev/null | wc -l)" -ne "$count" ]; then
    rm -rf "$pictures"
    make_pictures "$pictures"
fi
mapfile -t inputs < <(ls "$pictures"/*.dlr)
out=$work/out

# ---------------------------------------------------------------------------------------------
# Tasks (format and operations) and the ways of running them

task_names=("PNG, no operation" "JPEG q75, --rotate-right --resample-factor 0.5"
            "BMP, --blur --decrease-bpp 4,optimized,diffusion")
task_formats=(png jpg bmp)
task_ops=("" "--quality 75 --rotate-right --resample-factor 0.5" "--blur --decrease-bpp 4,optimized,diffusion")
variants=(batch batch-jobs1 batch-jobs8 loop-batch-form loop-in-out)
variant_titles=("one batch call (--jobs = cores)" "one batch call, --jobs 1" "one batch call, --jobs 8"
                "shell loop, one batch-form call per file" "shell loop, convert IN OUT per file")

run_variant() { # variant format ops...
    local variant=$1 format=$2
    shift 2
    case $variant in
    batch) "$cli" convert "${inputs[@]}" --out-dir "$out" --format "$format" "$@" ;;
    batch-jobs1) "$cli" convert "${inputs[@]}" --out-dir "$out" --format "$format" --jobs 1 "$@" ;;
    batch-jobs8) "$cli" convert "${inputs[@]}" --out-dir "$out" --format "$format" --jobs 8 "$@" ;;
    loop-batch-form)
        for f in "${inputs[@]}"; do "$cli" convert "$f" --out-dir "$out" --format "$format" "$@"; done ;;
    loop-in-out)
        mkdir -p "$out"
        for f in "${inputs[@]}"; do
            local name=${f##*/}
            "$cli" convert "$f" "$out/${name%.*}.$format" "$@"
        done ;;
    esac
}

# Wall seconds of one run, the output folder emptied first.
time_run() {
    rm -rf "$out"
    local t0=$EPOCHREALTIME
    run_variant "$@"
    local t1=$EPOCHREALTIME
    [ "$(ls "$out" | wc -l)" -eq "$count" ] || { echo "$1 wrote $(ls "$out" | wc -l) files" >&2; exit 1; }
    echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The batch and the loops must write the same bytes.
check_same_bytes() {
    local format=$1
    shift
    rm -rf "$out" "$work/reference"
    run_variant batch "$format" "$@"
    mv "$out" "$work/reference"
    run_variant loop-in-out "$format" "$@"
    diff -r -q "$work/reference" "$out" >&2 || { echo "batch and loop outputs differ ($format)" >&2; exit 1; }
    rm -rf "$work/reference" "$out"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A times
for t in "${!task_names[@]}"; do
    read -r -a ops <<<"${task_ops[$t]}"
    check_same_bytes "${task_formats[$t]}" "${ops[@]}"
    for v in "${variants[@]}"; do time_run "$v" "${task_formats[$t]}" "${ops[@]}" >/dev/null; done
    for ((r = 0; r < runs; r++)); do
        for v in "${variants[@]}"; do
            times["$t,$v"]+=" $(time_run "$v" "${task_formats[$t]}" "${ops[@]}")"
        done
    done
    echo "${task_names[$t]}: done" >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---------------------------------------------------------------------------------------------
# The table

stamp=$(date -u '+%Y-%m-%d %H:%M UTC')
cores=$(nproc)
{
    echo "# Batch conversion of $count camera pictures, $stamp"
    echo
    echo "Median wall seconds of $runs runs after a warm-up; the ${#variants[@]} ways take turns within each round."
    echo "Input: $count DLR pictures of 512 x 256 (8-bit gray after a two-line text header), made by"
    echo "bench/batch-convert.sh. Output to an emptied folder on $(df -T "$work" | awk 'NR == 2 { print $2 }')"
    echo "(every file is synced as it is saved). Speed-up: the shell loop of batch-form calls / the row's time."
    echo "Machine: $cores cores, load average $load_before before and $load_after after the run"
    echo "(the machine is shared, so the figures carry that load)."
    echo "lumacrest-cli: $cli ($("$cli" --version))."
    echo
    printf '| task |'
    for v in "${!variants[@]}"; do printf ' %s |' "${variant_titles[$v]}"; done
    echo ' batch per file | speed-up of one batch call |'
    printf '|---|'
    for v in "${variants[@]}"; do printf -- '---|'; done
    echo '---|---|'
    for t in "${!task_names[@]}"; do
        printf '| %s |' "${task_names[$t]}"
        declare -A med=()
        for v in "${variants[@]}"; do
            # shellcheck disable=SC2086
            med[$v]=$(median ${times["$t,$v"]})
            printf ' %.3f |' "${med[$v]}"
        done
        awk -v b="${med[batch]}" -v l="${med[loop-batch-form]}" -v n="$count" \
            'BEGIN { printf " %.1f ms | %.1fx |\n", 1000 * b / n, l / b }'
    done
} | tee "$results_dir/$(date -u +%Y-%m-%d)-batch.md"
