#!/usr/bin/env bash
# Takes the README's picture of the "DL Image Parameter" dialog: the program under Xvfb with
# openbox opens the 320 x 240 sample camera picture; the size its first suggestion names is
# typed into the fields and the dialog window is grabbed with its frame, preview, suggestions and header.
# Usage: scripts/dlr-dialog-screenshot.sh [LUMACREST_BINARY] [OUT.png]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/app/lumacrest}
out=${2:-$here/../docs/dlr-dialog.png}
. "$here/screenshot-session.sh"
XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb "$bin" "$work/camera-320.dlr" >/dev/null 2>&1 &
dialog=
for _ in $(seq 100); do
  dialog=$(xdotool search --onlyvisible --name "DL Image Parameter" 2>/dev/null | head -n 1) && [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || { echo "the dialog did not appear" >&2; exit 1; }
sleep 1.5
# Alt+X and Alt+Y reach the size fields: type the size the first suggestion names.
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool key alt+x ctrl+a
xdotool type --delay 80 320
xdotool key alt+y ctrl+a
xdotool type --delay 80 240
sleep 1
import -frame -window "$dialog" "$out"
echo "$out"
