#!/usr/bin/env bash
# Times lumacrest-cli against ImageMagick, GraphicsMagick, libvips, Pillow and the codecs' own
# command-line tools on one 4000 x 3000 photograph, whole process, input file to output file.
# Every task runs once to warm the caches and then RUNS times (default 5), the tools taking turns
# within each round so that a change in the machine's load hits them all alike. Prints a table of
# medians and the ratio of lumacrest-cli to the fastest peer, flags ratios above the goal, and
# writes the table to bench/results/<date>.md.
#
# Usage: bench/compare.sh [TASK-SUBSTRING...]   (no arguments: every task)
# Environment: RUNS (5), LUMACREST_CLI (a release lumacrest-cli; built in build-release when
# missing), LUMACREST_BENCH_CACHE (where the photograph and the inputs are kept,
# default ~/.cache/lumacrest-bench), RESULTS_DIR (bench/results).
set -euo pipefail
export LC_ALL=C
. "$(dirname "$0")/install-packages.sh"

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
runs=${RUNS:-5}
cache=${LUMACREST_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumacrest-bench}
results_dir=${RESULTS_DIR:-$here/results}
filters=("$@")

# ---------------------------------------------------------------------------------------------
# Peers and the photograph

peer_packages=(imagemagick graphicsmagick libvips-tools python3-pil libjpeg-turbo-progs libtiff-tools giflib-tools webp
               libavif-bin libheif-examples libjxl-tools)

install_peers() { install_packages "${peer_packages[@]}"; }

# The photograph: Debian's lomiri-wallpapers-16.04, unpacked into the cache.
fetch_photo() {
    local jpg=$cache/pkg/usr/share/backgrounds/Dragonfly_by_Bolly.jpg
    if [ ! -f "$jpg" ]; then
        mkdir -p "$cache"
        (cd "$cache" && ls lomiri-wallpapers-16.04_*.deb >/dev/null 2>&1 || apt-get download lomiri-wallpapers-16.04 >&2)
        dpkg-deb -x "$(ls "$cache"/lomiri-wallpapers-16.04_*.deb | head -n 1)" "$cache/pkg"
    fi
    echo "$jpg"
}

# The inputs, derived once with Pillow: the centre crop as 24-bit BMP and in every read format,
# and an 8-bit palette version for the GIF rows.
derive_inputs() {
    local photo=$1 in=$cache/inputs
    [ -f "$in/.complete" ] && return 0
    mkdir -p "$in"
    /usr/bin/python3 - "$photo" "$in" <<'EOF'
import sys
from PIL import Image
photo, d = sys.argv[1], sys.argv[2]
im = Image.open(photo).convert("RGB")
im = im.crop((112, 84, 112 + 4000, 84 + 3000))
im.save(d + "/photo.bmp")
im.save(d + "/photo-q75.jpg", quality=75)
im.save(d + "/photo.png")
im.save(d + "/photo.tif", compression=None)
im.save(d + "/photo-lzw.tif", compression="tiff_lzw")
im.save(d + "/photo.tga")
im.save(d + "/photo.pcx")
p = im.quantize(256)
p.save(d + "/photo8.bmp")
p.save(d + "/photo8.gif")
EOF
    touch "$in/.complete"
}

# The WebP, AVIF, HEIC and JPEG XL inputs, made by the codecs' own tools from the PNG (so a cache
# made before they were added gets them too), and a PPM of the photograph for cwebp and cjxl, which
# read no BMP. heif-enc and cjxl run at their defaults (HEVC quality 50; effort 7), the lossy JPEG
# XL at quality 75.
derive_codec_inputs() {
    local in=$cache/inputs
    [ -f "$in/photo.ppm" ] || /usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' \
        "$in/photo.png" "$in/photo.ppm"
    [ -f "$in/photo-q75.webp" ] || cwebp -quiet -q 75 "$in/photo.png" -o "$in/photo-q75.webp"
    [ -f "$in/photo-lossless.webp" ] || cwebp -quiet -lossless "$in/photo.png" -o "$in/photo-lossless.webp"
    [ -f "$in/photo.avif" ] || avifenc -j all "$in/photo.png" "$in/photo.avif" >/dev/null
    [ -f "$in/photo.heic" ] || heif-enc "$in/photo.png" -o "$in/photo.heic" >/dev/null
    [ -f "$in/photo-lossless.jxl" ] || cjxl --quiet -d 0 "$in/photo.ppm" "$in/photo-lossless.jxl"
    [ -f "$in/photo-q75.jxl" ] || cjxl --quiet -q 75 "$in/photo.ppm" "$in/photo-q75.jxl"
}

# Pillow's side of every task, one process per run like the other tools.
write_pillow_script() {
    cat >"$1" <<'EOF'
import sys
from PIL import Image, ImageFilter, ImageOps
op, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]
im = Image.open(src)
def kernel(k, scale, offset=0):
    return im.filter(ImageFilter.Kernel((3, 3), k, scale, offset))
ops = {
    "copy": lambda: im,
    "jpeg": lambda: im,
    "blur": lambda: kernel([1] * 9, 9),
    "sharpen": lambda: kernel([-1, -1, -1, -1, 15, -1, -1, -1, -1], 7),
    "emboss": lambda: kernel([-1, 0, 0, 0, 0, 0, 0, 0, 1], 1, 127),
    "edge": lambda: kernel([-1, -1, -1, -1, 8, -1, -1, -1, -1], 1),
    "erode": lambda: im.filter(ImageFilter.MinFilter(3)),
    "dilate": lambda: im.filter(ImageFilter.MaxFilter(3)),
    "rotate": lambda: im.rotate(-12.345, resample=Image.BILINEAR, expand=True),
    "half": lambda: im.reduce(2),
    "double": lambda: im.resize((im.width * 2, im.height * 2), Image.BILINEAR),
    "gray": lambda: im.convert("L"),
    "negative": lambda: ImageOps.invert(im),
    "threshold": lambda: im.convert("L").point(lambda v: 255 if v > 128 else 0),
    "flip": lambda: im.transpose(Image.FLIP_TOP_BOTTOM),
    "mirror": lambda: im.transpose(Image.FLIP_LEFT_RIGHT),
    "fs": lambda: im.convert("1"),
    "q256": lambda: im.quantize(256, dither=Image.FLOYDSTEINBERG),
    "q16": lambda: im.quantize(16, dither=Image.FLOYDSTEINBERG),
}
out = ops[op]()
if dst.endswith((".jpg", ".tif")):
    out.save(dst, quality=75, **({"compression": "jpeg"} if dst.endswith(".tif") else {}))
else:
    out.save(dst)
EOF
}

# ---------------------------------------------------------------------------------------------
# Tasks: name | goal | input | output extension, then one command per tool. In a command, $IN and
# $OUT are the paths; a tool with no way of doing the task has no line.

declare -a task_names task_goals task_inputs task_exts
declare -A task_cmds   # "<task index>,<tool>" -> command
tools=(lumacrest-cli ImageMagick GraphicsMagick libvips Pillow codec-cli)

task() {
    task_names+=("$1"); task_goals+=("$2"); task_inputs+=("$3"); task_exts+=("$4")
}
cmd() {
    task_cmds["$((${#task_names[@]} - 1)),$1"]=$2
}

# 3x3 kernels of lumacrest-cli's filters, for the peers that take them as matrices.
kernels() {
    local dir=$1
    printf '3 3 9 0\n1 1 1\n1 1 1\n1 1 1\n' >"$dir/blur.mat"
    printf '3 3 7 0\n-1 -1 -1\n-1 15 -1\n-1 -1 -1\n' >"$dir/sharpen.mat"
    printf '3 3 1 127\n-1 0 0\n0 0 0\n0 0 1\n' >"$dir/emboss.mat"
    printf '3 3 1 0\n-1 -1 -1\n-1 8 -1\n-1 -1 -1\n' >"$dir/edge.mat"
    printf '2 2\n255 255\n255 255\n' >"$dir/square2.mat"
}

define_tasks() {
    local k=$1 pil="/usr/bin/python3 $2"
    local LC="$CLI convert" IM=/usr/bin/convert GM="/usr/bin/gm convert" V=/usr/bin/vips
    local in=$cache/inputs

    # The codecs' own tools decode into their plainest output: djpeg a BMP, tiffcp an
    # uncompressed TIFF, giflib's gif2rgb raw RGB triplets.
    local -a rd=("JPEG q75:1.0:photo-q75.jpg" "PNG:1.0:photo.png" "TIFF:1.0:photo.tif"
                 "TIFF-LZW:1.0:photo-lzw.tif" "TGA:0.8:photo.tga" "GIF (8-bit):0.6:photo8.gif"
                 "PCX:0.8:photo.pcx")
    local r
    for r in "${rd[@]}"; do
        IFS=: read -r label goal file <<<"$r"
        task "read $label" "$goal" "$in/$file" bmp
        cmd lumacrest-cli "$LC \$IN \$OUT"
        cmd ImageMagick "$IM \$IN \$OUT"
        cmd GraphicsMagick "$GM \$IN \$OUT"
        cmd libvips "$V copy \$IN \$OUT"
        cmd Pillow "$pil copy \$IN \$OUT"
        case $label in
            "JPEG q75") cmd codec-cli "/usr/bin/djpeg -bmp -outfile \$OUT \$IN" ;;
            TIFF*)
                # libvips copies a TIFF fastest into its own uncompressed format; writing a BMP
                # goes through ImageMagick's library.
                cmd libvips "$V copy \$IN \$OUT.v"
                cmd codec-cli "/usr/bin/tiffcp -c none \$IN \$OUT"
                ;;
            GIF*) cmd codec-cli "/usr/bin/gif2rgb -1 -o \$OUT \$IN" ;;
        esac
    done

    # WebP and AVIF against the codecs' own tools. dwebp writes a BMP as we do; avifdec writes no
    # BMP, so it writes its plainest output, a Y4M of the YUV planes (no conversion to RGB), with
    # the same AV1 decoder (aom) and one thread, as our reader decodes.
    local -a rd2=("WebP q75:1.0:photo-q75.webp" "WebP lossless:1.0:photo-lossless.webp" "AVIF:1.0:photo.avif")
    for r in "${rd2[@]}"; do
        IFS=: read -r label goal file <<<"$r"
        task "read $label" "$goal" "$in/$file" bmp
        cmd lumacrest-cli "$LC \$IN \$OUT"
        case $label in
            WebP*) cmd codec-cli "/usr/bin/dwebp -quiet -bmp \$IN -o \$OUT" ;;
            AVIF) cmd codec-cli "/usr/bin/avifdec -c aom -j 1 \$IN \$OUT.y4m && mv \$OUT.y4m \$OUT" ;;
        esac
    done

    # HEIC and JPEG XL against the libraries' own tools at their default thread counts: djxl runs
    # libjxl on one thread per processor, as our reader does on the program's pool; heif-convert and
    # our reader decode the (single, untiled) HEVC picture through the same libheif and libde265.
    # heif-convert writes no BMP: its fastest output is a Y4M of the YUV planes, without the
    # conversion to RGB that our reader does; djxl writes a PPM (RGB samples after a short header).
    local -a rd3=("HEIC:1.0:photo.heic" "JPEG XL lossless:1.0:photo-lossless.jxl" "JPEG XL q75:1.0:photo-q75.jxl")
    for r in "${rd3[@]}"; do
        IFS=: read -r label goal file <<<"$r"
        task "read $label" "$goal" "$in/$file" bmp
        cmd lumacrest-cli "$LC \$IN \$OUT"
        case $label in
            HEIC) cmd codec-cli "/usr/bin/heif-convert --quiet \$IN \$OUT.y4m && mv \$OUT.y4m \$OUT" ;;
            JPEG*) cmd codec-cli "/usr/bin/djxl \$IN \$OUT.ppm --quiet && mv \$OUT.ppm \$OUT" ;;
        esac
    done

    # The JPEG XL writer against cjxl at the same settings: libjxl's default effort 7, lossless
    # (distance 0) or the distance cjxl's -q gives the same quality; cjxl reads the PPM.
    task "write JPEG XL lossless" 1.0 "$in/photo.bmp" jxl
    cmd lumacrest-cli "$LC \$IN \$OUT"
    cmd codec-cli "/usr/bin/cjxl --quiet -e 7 -d 0 $in/photo.ppm \$OUT"

    task "write JPEG XL q75" 1.0 "$in/photo.bmp" jxl
    cmd lumacrest-cli "$LC \$IN \$OUT --quality 75"
    cmd codec-cli "/usr/bin/cjxl --quiet -e 7 -q 75 $in/photo.ppm \$OUT"

    # The writers against cwebp and avifenc at our settings: WebP lossless keeping the colours
    # under transparency or lossy at the quality, with libwebp's second thread; AVIF at speed 6,
    # quantizers 24..26 (the default) or the quality's, as many threads as processors. cwebp reads
    # the photograph as PPM, avifenc as PNG (its decoding is a small part of the time).
    local jobs
    jobs=$(nproc)
    task "write WebP lossless" 1.0 "$in/photo.bmp" webp
    cmd lumacrest-cli "$LC \$IN \$OUT"
    cmd codec-cli "/usr/bin/cwebp -quiet -mt -lossless -exact $in/photo.ppm -o \$OUT"

    task "write WebP q75" 1.0 "$in/photo.bmp" webp
    cmd lumacrest-cli "$LC \$IN \$OUT --quality 75"
    cmd codec-cli "/usr/bin/cwebp -quiet -mt -q 75 $in/photo.ppm -o \$OUT"

    task "write AVIF (default quality)" 1.0 "$in/photo.bmp" avif
    cmd lumacrest-cli "$LC \$IN \$OUT"
    cmd codec-cli "/usr/bin/avifenc -s 6 -j $jobs $in/photo.png \$OUT"

    task "write AVIF q80" 1.0 "$in/photo.bmp" avif
    cmd lumacrest-cli "$LC \$IN \$OUT --quality 80"
    cmd codec-cli "/usr/bin/avifenc -s 6 -j $jobs --min 13 --max 13 $in/photo.png \$OUT"

    task "write JPEG q75" 1.0 "$in/photo.bmp" jpg
    cmd lumacrest-cli "$LC \$IN \$OUT --quality 75"
    cmd ImageMagick "$IM \$IN -quality 75 \$OUT"
    cmd GraphicsMagick "$GM \$IN -quality 75 \$OUT"
    cmd libvips "$V copy \$IN \"\$OUT[Q=75]\""
    cmd Pillow "$pil jpeg \$IN \$OUT"
    cmd codec-cli "/usr/bin/cjpeg -quality 75 -outfile \$OUT \$IN"

    # The PNG writer keeps libpng's defaults (zlib level 6, a filter chosen per row), so the peers
    # are asked for the same; the second row shows each tool's own defaults for reference (libvips
    # writes unfiltered rows, a file twice the size, ImageMagick level 7).
    task "write PNG (level 6, adaptive filters)" 1.0 "$in/photo.bmp" png
    cmd lumacrest-cli "$LC \$IN \$OUT"
    cmd ImageMagick "$IM \$IN -quality 65 \$OUT"
    cmd GraphicsMagick "$GM \$IN -quality 65 \$OUT"
    cmd libvips "$V copy \$IN \"\$OUT[compression=6,filter=all]\""
    cmd Pillow "$pil copy \$IN \$OUT"

    task "write PNG (each tool's defaults)" - "$in/photo.bmp" png
    cmd lumacrest-cli "$LC \$IN \$OUT"
    cmd ImageMagick "$IM \$IN \$OUT"
    cmd GraphicsMagick "$GM \$IN \$OUT"
    cmd libvips "$V copy \$IN \$OUT"
    cmd Pillow "$pil copy \$IN \$OUT"

    # The TIFF writer stores 24-bit pages JPEG-compressed, so the peers do the same at q75.
    task "write TIFF (JPEG q75 inside)" 1.0 "$in/photo.bmp" tif
    cmd lumacrest-cli "$LC \$IN \$OUT --quality 75"
    cmd ImageMagick "$IM \$IN -compress JPEG -quality 75 \$OUT"
    cmd GraphicsMagick "$GM \$IN -compress JPEG -quality 75 \$OUT"
    cmd libvips "$V copy \$IN \"\$OUT[compression=jpeg,Q=75]\""
    cmd Pillow "$pil jpeg \$IN \$OUT"

    task "write GIF (8-bit)" 0.8 "$in/photo8.bmp" gif
    cmd lumacrest-cli "$LC \$IN \$OUT"
    cmd ImageMagick "$IM \$IN \$OUT"
    cmd GraphicsMagick "$GM \$IN \$OUT"
    cmd libvips "$V copy \$IN \$OUT"
    cmd Pillow "$pil copy \$IN \$OUT"

    local f
    for f in blur sharpen emboss edge; do
        local kern
        case $f in
            blur) kern="1,1,1,1,1,1,1,1,1" ;;
            sharpen) kern="-1,-1,-1,-1,15,-1,-1,-1,-1" ;;
            emboss) kern="-1,0,0,0,0,0,0,0,1" ;;
            edge) kern="-1,-1,-1,-1,8,-1,-1,-1,-1" ;;
        esac
        task "$f 3x3" 0.8 "$in/photo.bmp" bmp
        cmd lumacrest-cli "$LC \$IN \$OUT --$f"
        cmd ImageMagick "$IM \$IN -define convolve:scale=! -morphology Convolve 3x3:$kern \$OUT"
        cmd GraphicsMagick "$GM \$IN -convolve $kern \$OUT"
        cmd libvips "$V conv \$IN \$OUT $k/$f.mat --precision integer"
        cmd Pillow "$pil $f \$IN \$OUT"
    done

    local m
    for m in erode dilate; do
        task "$m" 0.8 "$in/photo.bmp" bmp
        cmd lumacrest-cli "$LC \$IN \$OUT --$m"
        cmd ImageMagick "$IM \$IN -morphology ${m^} Rectangle:2x2 \$OUT"
        cmd libvips "$V morph \$IN \$OUT $k/square2.mat $m"
        cmd Pillow "$pil $m \$IN \$OUT"
    done

    task "rotate 12.345 deg" 0.8 "$in/photo.bmp" bmp
    cmd lumacrest-cli "$LC \$IN \$OUT --rotate 12.345"
    cmd ImageMagick "$IM \$IN -interpolate bilinear -rotate 12.345 \$OUT"
    cmd GraphicsMagick "$GM \$IN -rotate 12.345 \$OUT"
    cmd libvips "$V rotate \$IN \$OUT 12.345"
    cmd Pillow "$pil rotate \$IN \$OUT"

    task "resample 50% (area average)" 0.6 "$in/photo.bmp" bmp
    cmd lumacrest-cli "$LC \$IN \$OUT --resample 2000 1500"
    cmd ImageMagick "$IM \$IN -scale 50% \$OUT"
    cmd GraphicsMagick "$GM \$IN -scale 50% \$OUT"
    cmd libvips "$V shrink \$IN \$OUT 2 2"
    cmd Pillow "$pil half \$IN \$OUT"

    task "resample 200% (bilinear)" 0.8 "$in/photo.bmp" bmp
    cmd lumacrest-cli "$LC \$IN \$OUT --resample 8000 6000"
    cmd ImageMagick "$IM \$IN -interpolate bilinear -interpolative-resize 200% \$OUT"
    cmd GraphicsMagick "$GM \$IN -filter Triangle -resize 200% \$OUT"
    cmd libvips "$V resize \$IN \$OUT 2 --kernel linear"
    cmd Pillow "$pil double \$IN \$OUT"

    task "gray scale" 0.8 "$in/photo.bmp" bmp
    cmd lumacrest-cli "$LC \$IN \$OUT --grayscale"
    cmd ImageMagick "$IM \$IN -colorspace Gray \$OUT"
    cmd GraphicsMagick "$GM \$IN -colorspace Gray \$OUT"
    cmd libvips "$V colourspace \$IN \$OUT b-w"
    cmd Pillow "$pil gray \$IN \$OUT"

    task "negative" 0.8 "$in/photo.bmp" bmp
    cmd lumacrest-cli "$LC \$IN \$OUT --negative"
    cmd ImageMagick "$IM \$IN -negate \$OUT"
    cmd GraphicsMagick "$GM \$IN -negate \$OUT"
    cmd libvips "$V invert \$IN \$OUT"
    cmd Pillow "$pil negative \$IN \$OUT"

    task "threshold" 0.8 "$in/photo.bmp" bmp
    cmd lumacrest-cli "$LC \$IN \$OUT --threshold 128"
    cmd ImageMagick "$IM \$IN -threshold 50% \$OUT"
    cmd GraphicsMagick "$GM \$IN -threshold 50% \$OUT"
    cmd libvips "$V relational_const \$IN \$OUT moreeq 128"
    cmd Pillow "$pil threshold \$IN \$OUT"

    task "flip" 0.8 "$in/photo.bmp" bmp
    cmd lumacrest-cli "$LC \$IN \$OUT --flip"
    cmd ImageMagick "$IM \$IN -flip \$OUT"
    cmd GraphicsMagick "$GM \$IN -flip \$OUT"
    cmd libvips "$V flip \$IN \$OUT vertical"
    cmd Pillow "$pil flip \$IN \$OUT"

    task "mirror" 0.8 "$in/photo.bmp" bmp
    cmd lumacrest-cli "$LC \$IN \$OUT --mirror"
    cmd ImageMagick "$IM \$IN -flop \$OUT"
    cmd GraphicsMagick "$GM \$IN -flop \$OUT"
    cmd libvips "$V flip \$IN \$OUT horizontal"
    cmd Pillow "$pil mirror \$IN \$OUT"

    task "Floyd-Steinberg to 1 bit" 0.8 "$in/photo.bmp" bmp
    cmd lumacrest-cli "$LC \$IN \$OUT --dither fs"
    cmd ImageMagick "$IM \$IN -dither FloydSteinberg -monochrome \$OUT"
    cmd GraphicsMagick "$GM \$IN -monochrome \$OUT"
    cmd Pillow "$pil fs \$IN \$OUT"

    task "Decrease Bpp to 1 bit, diffusion" 0.8 "$in/photo.bmp" bmp
    cmd lumacrest-cli "$LC \$IN \$OUT --decrease-bpp 1,diffusion"
    cmd Pillow "$pil fs \$IN \$OUT"

    task "256 colours, optimized palette, diffusion" 0.8 "$in/photo.bmp" bmp
    cmd lumacrest-cli "$LC \$IN \$OUT --decrease-bpp 8,optimized,diffusion"
    cmd ImageMagick "$IM \$IN -dither FloydSteinberg -colors 256 \$OUT"
    cmd GraphicsMagick "$GM \$IN -dither -colors 256 \$OUT"
    cmd Pillow "$pil q256 \$IN \$OUT"

    task "16 colours, optimized palette, diffusion" 0.8 "$in/photo.bmp" bmp
    cmd lumacrest-cli "$LC \$IN \$OUT --decrease-bpp 4,optimized,diffusion"
    cmd ImageMagick "$IM \$IN -dither FloydSteinberg -colors 16 \$OUT"
    cmd GraphicsMagick "$GM \$IN -dither -colors 16 \$OUT"
    cmd Pillow "$pil q16 \$IN \$OUT"

    task "floor: copy the 36 MB BMP" - "$in/photo.bmp" bmp
    cmd lumacrest-cli "$LC \$IN \$OUT"
    cmd codec-cli "/usr/bin/cp \$IN \$OUT"
}

# ---------------------------------------------------------------------------------------------
# Running

# Seconds taken by one run of a command, or "fail". A tool that insists on its own file type
# may write $OUT.v instead of $OUT.
time_once() {
    local command=$1 IN=$2 OUT=$3
    rm -f "$OUT" "$OUT.v"
    local t0=$EPOCHREALTIME
    if ! eval "$command" </dev/null >/dev/null 2>"$work/stderr" || { [ ! -s "$OUT" ] && [ ! -s "$OUT.v" ]; }; then
        echo fail
        return
    fi
    local t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}

median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

selected() {
    [ ${#filters[@]} -eq 0 ] && return 0
    local f
    for f in "${filters[@]}"; do
        [[ "$1" == *"$f"* ]] && return 0
    done
    return 1
}

# lumacrest-cli commands whose operation is not in this build's --help.
pending() {
    local command=$1 word
    for word in $command; do
        case $word in
            --dither|--decrease-bpp) "$CLI" --help | grep -q -- "^  $word " || return 0 ;;
        esac
    done
    return 1
}

main() {
    install_peers
    CLI=${LUMACREST_CLI:-$repo/build-release/lumacrest-cli}
    if [ ! -x "$CLI" ]; then
        echo "Building a release lumacrest-cli in $repo/build-release" >&2
        cmake -S "$repo" -B "$repo/build-release" -DCMAKE_BUILD_TYPE=Release -DLUMACREST_TESTS=OFF >/dev/null
        cmake --build "$repo/build-release" --target lumacrest-cli -j1 >/dev/null
    fi
    local photo
    photo=$(fetch_photo)
    derive_inputs "$photo"
    derive_codec_inputs
    work=$(mktemp -d "$cache/run.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    kernels "$work"
    write_pillow_script "$work/pillow_task.py"
    define_tasks "$work" "$work/pillow_task.py"

    local date_tag load_before load_after
    date_tag=$(date -u +%Y-%m-%d)
    load_before=$(cut -d' ' -f1-3 /proc/loadavg)
    local table
    table="| task | goal | lumacrest-cli | ImageMagick | GraphicsMagick | libvips | Pillow | codec CLI | fastest peer | ratio |"$'\n'
    table+="|---|---|---|---|---|---|---|---|---|---|"$'\n'
    echo "$table" | head -n 2

    local i tool
    for i in "${!task_names[@]}"; do
        selected "${task_names[$i]}" || continue
        local IN=${task_inputs[$i]} ext=${task_exts[$i]}
        declare -A times=()
        local active=()
        for tool in "${tools[@]}"; do
            [ -n "${task_cmds[$i,$tool]:-}" ] && active+=("$tool")
        done
        local is_pending=0
        pending "${task_cmds[$i,lumacrest-cli]}" && is_pending=1
        local round
        for ((round = 0; round <= runs; round++)); do
            for tool in "${active[@]}"; do
                [ "$tool" = lumacrest-cli ] && [ $is_pending = 1 ] && continue
                local t
                t=$(time_once "${task_cmds[$i,$tool]}" "$IN" "$work/out-$tool.$ext")
                [ "$round" -eq 0 ] && { [ "$t" = fail ] && times[$tool]=fail; continue; }
                [ "${times[$tool]:-}" = fail ] && continue
                times[$tool]="${times[$tool]:-} $t"
            done
        done
        local row="| ${task_names[$i]} | ${task_goals[$i]} |" best="" best_tool="" ours=""
        for tool in "${tools[@]}"; do
            local cell="—"
            if [ -z "${task_cmds[$i,$tool]:-}" ]; then
                cell="—"
            elif [ "$tool" = lumacrest-cli ] && [ $is_pending = 1 ]; then
                cell="pending"
            elif [ "${times[$tool]:-fail}" = fail ]; then
                cell="fails"
            else
                # shellcheck disable=SC2086
                cell=$(median ${times[$tool]})
                if [ "$tool" = lumacrest-cli ]; then
                    ours=$cell
                elif [ -z "$best" ] || awk -v a="$cell" -v b="$best" 'BEGIN { exit !(a < b) }'; then
                    best=$cell
                    best_tool=$tool
                fi
            fi
            row+=" $cell |"
        done
        local ratio="—"
        if [ -n "$ours" ] && [ -n "$best" ]; then
            ratio=$(awk -v a="$ours" -v b="$best" 'BEGIN { printf "%.2f", a / b }')
            # Rows without a goal are for reference (the floor: a decode and encode against a copy).
            [ "${task_goals[$i]}" != - ] && awk -v r="$ratio" -v g="${task_goals[$i]}" 'BEGIN { exit !(r > g) }' &&
                ratio="**$ratio above goal**"
        elif [ $is_pending = 1 ]; then
            ratio="pending: \`lumacrest-cli convert IN OUT ${task_cmds[$i,lumacrest-cli]#*\$OUT }\`"
        fi
        row+=" ${best:+$best ($best_tool)} | $ratio |"
        echo "$row"
        table+="$row"$'\n'
        unset times
    done
    load_after=$(cut -d' ' -f1-3 /proc/loadavg)

    mkdir -p "$results_dir"
    local out=$results_dir/$date_tag.md
    {
        echo "# lumacrest-cli against its peers, $(date -u '+%Y-%m-%d %H:%M UTC')"
        echo
        echo "Median wall seconds of $runs runs after a warm-up, whole process, input file to output file;"
        echo "the tools take turns within each round. Ratio: lumacrest-cli / fastest peer (goal: at most"
        echo "the goal column). Photograph: Dragonfly_by_Bolly.jpg from lomiri-wallpapers-16.04, centre"
        echo "crop 4000x3000+112+84. Machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo),"
        echo "load average $load_before before and $load_after after the run."
        echo "lumacrest-cli: $CLI ($("$CLI" --version))."
        echo
        printf '%s' "$table"
    } >"$out"
    echo
    echo "Load average: $load_before before, $load_after after. Written to $out"
}

main
