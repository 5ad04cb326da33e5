# Sourced by the screenshot scripts: a work folder with the sample pictures, an Xvfb display with
# openbox, and clean-up of both at exit. Sets $work and DISPLAY.
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/make-samples.py" "$work" >/dev/null
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1040x830x24 -nolisten tcp >/dev/null 2>&1 &
for _ in $(seq 50); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n 1 "$work/displayfd")
openbox >/dev/null 2>&1 &
sleep 1
