#!/usr/bin/env bash
# Takes the README's screenshot of a 300-megapixel picture opened fitted: the program under Xvfb
# with openbox and a 20000 x 15000 JPEG made by vips (the benchmark's landscape enlarged five
# times, without the grain bench/bigpicture.sh adds, so the PNG stays small), shown once it is read whole (the time pane then
# holds the read's time).
# Usage: scripts/big-picture-screenshot.sh [LUMACREST_BINARY] [OUT.png]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/app/lumacrest}
out=${2:-$here/../docs/big-picture.png}
. "$here/screenshot-session.sh"
mkdir -p "$work/big"
picture=$work/big/landscape-300mp.jpg
/usr/bin/python3 "$here/../bench/viewers/make-photo.py" "$work/big" >/dev/null
vips resize "$work/big/photo.png" "$work/big.v" 5 --kernel cubic
vips jpegsave "$work/big.v" "$picture" --Q 90
rm -f "$work/big.v"
XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb "$bin" "$picture" >/dev/null 2>&1 &
for _ in $(seq 100); do
  xdotool search --onlyvisible --name "^Lumacrest" >/dev/null 2>&1 && break
  sleep 0.1
done
# Read whole within a few seconds on a machine of today; the display copies follow.
sleep 6
# At 0.6 of the screen's size in 256 colours: a small PNG.
import -window root "$work/screen.png"
vips resize "$work/screen.png" "$work/small.v" 0.6
vips pngsave "$work/small.v" "$out" --palette --dither 0 --compression 9
echo "$out"
