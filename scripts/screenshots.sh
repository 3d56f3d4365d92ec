#!/usr/bin/env bash
# Saves a PNG of each window of the interface into build/screenshots/, taken from real windows
# on a virtual X server with a window manager (Xvfb and openbox), for review by eye.
# Until the main window exists, the gallery program of the interface library shows them.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kqv-gui-gallery language_file

out=build/screenshots
mkdir -p "$out"
rm -f "$out"/*.png

# A display number nobody uses.
display=
for n in $(seq 91 120); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "screenshots: no free X display number" >&2; exit 1; }

xvfb_pid=
wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

Xvfb ":$display" -screen 0 1280x900x24 -nolisten tcp -dpi 96 >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "screenshots: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$display"
# A grey desktop instead of black, so window edges show.
convert -size 1280x900 xc:'#5a6a7a' /tmp/kqv-desktop-$$.png 2>/dev/null &&
  display -window root /tmp/kqv-desktop-$$.png 2>/dev/null || true
rm -f /tmp/kqv-desktop-$$.png

openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1

QT_QPA_PLATFORM=xcb ./build/app/kqv-gui-gallery --language build/program/vexo.bin --output "$out"

# One sheet with every window, for a quick look.
if ls "$out"/*.png >/dev/null 2>&1; then
  montage "$out"/*.png -tile 3x -geometry +12+12 -background '#d0d0d0' "$out/all-windows.sheet.png" 2>/dev/null || true
fi
echo "screenshots in $out"
