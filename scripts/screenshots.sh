#!/usr/bin/env bash
# Saves a PNG of each window of the interface into build/screenshots/, taken from real windows
# on a virtual X server with a window manager (Xvfb and openbox), for review by eye.
# Until the main window exists, the gallery program of the interface library shows them.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kqv-gui-gallery language_file program_folder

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
  tests/servers/stop-all.sh >/dev/null 2>&1 || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The remote browser's windows show a folder on the harness's FTP server.
tests/servers/start-all.sh >/dev/null
export KQV_TEST_SERVERS_ENV="$PWD/build/test-servers/env"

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

# The real program showing a real folder: a copy of the program folder whose settings open a
# fixture folder with files, folders, a link, an executable, and long and odd names.
work=$(mktemp -d /tmp/kqv-screens.XXXXXX)
fixture="$work/Project files"
mkdir -p "$fixture/Documents" "$fixture/Pictures" "$fixture/build output"
printf 'hello\n' >"$fixture/README.txt"
printf '#!/bin/sh\necho run\n' >"$fixture/run-me.sh" && chmod +x "$fixture/run-me.sh"
head -c 123456 /dev/zero >"$fixture/archive.tar.gz"
head -c 4096 /dev/zero >"$fixture/photo.png"
printf '<html></html>' >"$fixture/index.html"
printf 'a,b\n' >"$fixture/table.csv"
ln -s README.txt "$fixture/link to readme"
ln -s Documents "$fixture/link to documents"
: >"$fixture/a rather long file name that keeps going to show how the list copes with it.txt"
: >"$fixture/$(printf 'odd\nname')"
: >"$fixture/$(printf 'bad\377byte')"
: >"$fixture/Ünïcödé 文件.txt"
cp -r build/program "$work/program"
./build/app/kqv-default-settings "$work/program/vexo_gfs.txt" >/dev/null 2>&1 || true
if [ -f "$work/program/vexo_gfs.txt" ]; then
  sed -i "s|<last_used_local_folder>[^<]*</last_used_local_folder>|<last_used_local_folder>$fixture</last_used_local_folder>|" "$work/program/vexo_gfs.txt"
fi
QT_QPA_PLATFORM=xcb "$work/program/vkqv" >/dev/null 2>&1 &
program_pid=$!
# The largest window named KQV is the main window (its leader window is tiny and unmapped, and
# the splash screen comes and goes before it): wait for one of a main window's size, then look
# again once the program settled, since the window found first may be gone by then.
main_window_id() {
  (xwininfo -root -tree 2>/dev/null || true) | awk '/"KQV( - \[[^"]*\])?"/ {
      for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+-]/) g = $i;
      split(g, p, /[x+]/); if (p[1] * p[2] > best) { best = p[1] * p[2]; id = $1 } }
    END { if (id && best >= 160000) print id }'
}
geometry=
for _ in $(seq 1 150); do
  geometry=$(main_window_id)
  [ -n "$geometry" ] && break
  sleep 0.2
done
sleep 2
geometry=$(main_window_id)
if [ -n "$geometry" ]; then
  # The frame as the window manager drew it: the root picture cut to the window's outline.
  read -r x y w h < <(xwininfo -id "$geometry" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
  import -window root -crop "$((w + 8))x$((h + 34))+$((x > 4 ? x - 4 : 0))+$((y > 26 ? y - 26 : 0))" +repage "$out/main-window.png" ||
    echo "screenshots: could not grab the program's window" >&2
else
  echo "screenshots: the program's window did not appear" >&2
fi
kill "$program_pid" 2>/dev/null || true
wait "$program_pid" 2>/dev/null || true
rm -rf "$work"

# One sheet with every window, for a quick look.
if ls "$out"/*.png >/dev/null 2>&1; then
  montage "$out"/*.png -tile 3x -geometry +12+12 -background '#d0d0d0' "$out/all-windows.sheet.png" 2>/dev/null || true
fi
echo "screenshots in $out"
