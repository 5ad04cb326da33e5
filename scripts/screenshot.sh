#!/usr/bin/env bash
# Takes the README's screenshot: the program under Xvfb with openbox, the sample camera picture
# (answered in the "DL Image Parameter" dialog) and the sample colour picture zoomed in.
# Usage: scripts/screenshot.sh [LUMACREST_BINARY] [OUT.png]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/app/lumacrest}
out=${2:-$here/../docs/lumacrest.png}
. "$here/screenshot-session.sh"
XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb "$bin" "$work/harbour.png" "$work/camera.dlr" >/dev/null 2>&1 &
# The camera picture asks for its size: the dialog's defaults (512 x 256) are right.
for _ in $(seq 100); do
  xdotool search --name "DL Image Parameter" >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 0.3
xdotool key Return
sleep 1
main=$(xdotool search --onlyvisible --name "^Lumacrest" | head -n 1)
sleep 0.5
# Bring the colour picture forward through the Window menu's list and zoom it in with the keypad's
# plus.
xdotool key alt+w
sleep 0.5
xdotool key 1
sleep 0.5
xdotool key KP_Add
sleep 0.5
# Tile the two windows side by side.
xdotool key alt+w
sleep 0.4
xdotool key t
sleep 0.8
import -window root "$out"
echo "$out"
