#!/usr/bin/env bash
# Takes the README's screenshot of a 300-megapixel picture opened fitted: the program under Xvfb
# with openbox, the benchmark's 20000 x 15000 JPEG (bench/bigpicture.sh makes it), shown once it
# is read whole (the time pane then holds the read's time).
# Usage: scripts/big-picture-screenshot.sh [LUMACREST_BINARY] [PICTURE.jpg] [OUT.png]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/app/lumacrest}
picture=${2:-${LUMACREST_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumacrest-bench}/bigpicture/jpg/big.jpg}
out=${3:-$here/../docs/big-picture.png}
. "$here/screenshot-session.sh"
XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb "$bin" "$picture" >/dev/null 2>&1 &
for _ in $(seq 100); do
  xdotool search --onlyvisible --name "^Lumacrest" >/dev/null 2>&1 && break
  sleep 0.1
done
# Read whole within a few seconds on a machine of today; the display copies follow.
sleep 6
import -window root -resize 50% "$out"
echo "$out"
