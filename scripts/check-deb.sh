#!/usr/bin/env bash
# Builds the Release .deb with CPack and checks it: lintian (no errors), desktop-file-validate,
# appstreamcli validate; then makes a clean Debian 12 with debootstrap in a folder, installs the
# package there with apt, runs `lumacrest --version` and `lumacrest-cli --version`, and starts
# `lumacrest` on an Xvfb display inside it with a DLR camera picture, answering the
# "DL Image Parameter" dialog; the window title must name the file, and a screenshot is kept.
#
# Usage: scripts/check-deb.sh [OUT_DIR]   (default build-release/deb-check; needs root and the
# network archive named in this machine's apt sources). Not part of ./test.sh: it is slow.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${LUMACREST_RELEASE_BUILD:-$top/build-release}
out=${1:-$build/deb-check}
suite=bookworm
mkdir -p "$out"

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

need=()
for pair in lintian:lintian debootstrap:debootstrap desktop-file-validate:desktop-file-utils \
            appstreamcli:appstream dpkg-shlibdeps:dpkg-dev fakeroot:fakeroot; do
  command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  as_root apt-get install -y "${need[@]}"
fi

echo "== Release build and package"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMACREST_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-2}"
rm -f "$build"/lumacrest_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/lumacrest_*.deb)
echo "$deb"
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb" | awk '{print $6}'
# Qt's Wayland platform is recommended, so a Wayland session runs the program natively.
for wanted in qt6-wayland xdg-desktop-portal; do
  dpkg-deb --field "$deb" Recommends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$wanted" \
    || { echo "the package does not recommend $wanted" >&2; exit 1; }
done
echo "recommends: $(dpkg-deb --field "$deb" Recommends)"

echo "== lintian"
lintian --fail-on error --info "$deb"
echo "lintian: no errors"
echo "== desktop-file-validate"
desktop-file-validate "$top/packaging/org.lumacrest.Lumacrest.desktop"
echo "desktop-file-validate: clean"
echo "== appstreamcli validate"
appstreamcli validate --no-net --explain "$top/packaging/org.lumacrest.Lumacrest.metainfo.xml"

echo "== clean Debian 12 with debootstrap"
# The mirror is this machine's own: the first Debian archive of its apt sources (one-line or
# deb822 format) that serves the suite.
mirror=$( { grep -hE '^\s*deb\s' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
              | awk -v s="$suite" '$0 !~ /security/ && ($3 == s || $4 == s) {print ($2 ~ /^\[/ ? $3 : $2)}';
            awk -v s="$suite" 'BEGIN{RS=""} $0 ~ ("Suites:[^\n]*" s "([ \n]|$)") && $0 !~ /security/ {
                 if (match($0, /URIs:[ \t]*[^ \t\n]+/)) { u = substr($0, RSTART, RLENGTH); sub(/URIs:[ \t]*/, "", u); print u } }' \
              /etc/apt/sources.list.d/*.sources 2>/dev/null; } | head -n 1)
[ -n "$mirror" ] || { echo "no apt source for $suite found" >&2; exit 1; }
root=$out/root
cleanup() {
  for m in proc dev/pts dev sys; do as_root umount -l "$root/$m" 2>/dev/null || true; done
  [ -n "${KEEP_ROOT:-}" ] || as_root rm -rf "$root"
}
trap cleanup EXIT
cleanup
as_root debootstrap --variant=minbase "$suite" "$root" "$mirror" > "$out/debootstrap.log" 2>&1 \
  || { tail -n 30 "$out/debootstrap.log"; exit 1; }
echo "debootstrap $suite: done ($(du -sh "$root" | cut -f1))"
as_root mount -t proc proc "$root/proc"
as_root mount --bind /dev "$root/dev"
as_root mount --bind /dev/pts "$root/dev/pts"
as_root cp "$deb" "$root/tmp/"
/usr/bin/python3 "$here/make-samples.py" "$out" >/dev/null
as_root cp "$out/camera.dlr" "$root/tmp/camera.dlr"
in_root() { as_root chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_root apt-get update -q >/dev/null
echo "== apt-get install ./$(basename "$deb") (+ xvfb, xdotool, x11-apps for the display check)"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "./tmp/$(basename "$deb")" xvfb xdotool x11-apps > "$out/apt-install.log" 2>&1 \
  || { tail -n 40 "$out/apt-install.log"; exit 1; }
grep -E '^(Setting up|Unpacking) lumacrest' "$out/apt-install.log"
echo "== inside the clean system"
in_root sh -c 'set -e; ls -l /usr/bin/lumacrest /usr/bin/lumacrest-cli; lumacrest --version; lumacrest-cli --version
  ls /usr/lib/lumacrest/liblumacrest_twain_dsm.so /usr/lib/lumacrest/lumacrest-sane-helper /usr/share/applications/org.lumacrest.Lumacrest.desktop \
     /usr/share/metainfo/org.lumacrest.Lumacrest.metainfo.xml /usr/share/mime/packages/lumacrest-dlr.xml \
     /usr/share/man/man1/lumacrest.1.gz /usr/share/man/man1/lumacrest-cli.1.gz
  ls /usr/share/icons/hicolor/*/apps/lumacrest.*
  grep x-dramlock-dlr /usr/share/mime/globs2'
cat > "$out/show.sh" <<'SHOW'
#!/bin/sh
# Runs inside the clean system: lumacrest on Xvfb with the camera picture.
set -e
Xvfb :57 -screen 0 1040x830x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
xvfb=$!
export DISPLAY=:57 HOME=/tmp/home XDG_CONFIG_HOME=/tmp/home/.config XDG_RUNTIME_DIR=/tmp/home/run
mkdir -p /tmp/home/run; chmod 700 /tmp/home/run
for i in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.2; done
lumacrest /tmp/camera.dlr >/tmp/lumacrest.log 2>&1 &
app=$!
dialog=$(timeout 30 xdotool search --sync --name '^DL Image Parameter$' | head -n 1)
echo "dialog window: $dialog"
sleep 0.5
xdotool windowfocus --sync "$dialog" key Return
for i in $(seq 100); do
  win=$(xdotool search --name 'camera.dlr' 2>/dev/null | head -n 1) && [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { echo "no window shows camera.dlr"; cat /tmp/lumacrest.log; kill $app $xvfb; exit 1; }
sleep 1
echo "window title: $(xdotool getwindowname "$win")"
xwd -root -silent > /tmp/screen.xwd
kill $app; wait $app 2>/dev/null || true
kill $xvfb; wait $xvfb 2>/dev/null || true
SHOW
as_root cp "$out/show.sh" "$root/tmp/show.sh"
in_root sh /tmp/show.sh
as_root cp "$root/tmp/screen.xwd" "$out/screen.xwd"
convert "xwd:$out/screen.xwd" "$out/screen.png"
echo "screenshot: $out/screen.png"
echo "== package check passed"
