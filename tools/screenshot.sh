#!/usr/bin/env bash
# Takes a screenshot of the program's window, framed by openbox, with the mosaic on: the program
# from build/release starts in res/ under a private Xvfb, YES is clicked, the frame is cut out.
#   tools/screenshot.sh [SCALE [OUTPUT]]   SCALE is QT_SCALE_FACTOR (1); OUTPUT defaults to
#                                          docs/screenshot.png, or docs/screenshot-scaleN.png
# Needs the end-to-end tools of tools/install-deps.sh: Xvfb, openbox, xdotool, x11-utils and
# ImageMagick; and wait_for_window_manager from the build's tests.
# The same natively on Wayland, under sway, comes from the test build:
#   build/release/tests/e2e/WaylandScreenshot 2 docs/screenshot-wayland-scale2.png
set -euo pipefail
cd "$(dirname "$0")/.."
scale="${1:-1}"
if [ "$scale" = 1 ]; then default=docs/screenshot.png; else default="docs/screenshot-scale$scale.png"; fi
output="$(realpath -m "${2:-$default}")"
build="${BUILD:-build/release}"
program="$(realpath "${PROGRAM:-$build/src/Project1}")"
probe="$build/tests/e2e/wait_for_window_manager"
[ -x "$probe" ] || { echo "no $probe: build with the tests first" >&2; exit 1; }
# Every wait below ends on what it waits for; this only bounds a wait that never ends.
timeout=60

work="$(mktemp -d)"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "screenshot: $*" >&2; exit 1; }

# Xvfb picks a free display and writes its number once it listens.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" >"$work/Xvfb.log" 2>&1 &
pids+=($!)
read -r -t "$timeout" number <"$work/display" || fail "Xvfb did not start: $(cat "$work/Xvfb.log")"
export DISPLAY=":$number"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
"$probe" "$timeout" || fail "openbox's log: $(cat "$work/openbox.log")"

(cd res && exec env QT_SCALE_FACTOR="$scale" QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 "$program") >"$work/program.log" 2>&1 &
pids+=($!)
window="$(timeout "$timeout" xdotool search --sync --onlyvisible --pid "${pids[-1]}" | head -n1)" ||
  fail "no window of the program was shown within $timeout s: $(cat "$work/program.log")"

# The client area as a picture file, and the spread of a rectangle of it (0: one colour).
grab() { import -silent -window "$window" "$1"; }
spread() { convert "$1" -crop "$2" +repage -format '%[fx:standard_deviation]' info:; }
# until WHAT CONDITION...: runs CONDITION until it holds, twice in a row on the same picture.
until_settled() {
  local what=$1 deadline=$((SECONDS + timeout)) previous=""
  shift
  while :; do
    grab "$work/client.png"
    if "$@" "$work/client.png"; then
      current="$(md5sum <"$work/client.png")"
      [ "$current" = "$previous" ] && return 0
      previous="$current"
    else
      previous=""
    fi
    [ "$SECONDS" -lt "$deadline" ] || fail "$what within $timeout s"
    sleep 0.1
  done
}
# The picture panel lies at (5, 35), 320 x 240; the first mosaic block at (45, 95), 10 x 10.
panel="$((320 * scale))x$((240 * scale))+$((5 * scale))+$((35 * scale))"
block="$((10 * scale))x$((10 * scale))+$((45 * scale))+$((95 * scale))"
framed() { xprop -id "$window" _NET_FRAME_EXTENTS | grep -q '='; }
picture_shown() { framed && [ "$(spread "$1" "$panel")" != 0 ] && [ "$(spread "$1" "$block")" != 0 ]; }
mosaic_shown() { [ "$(spread "$1" "$panel")" != 0 ] && [ "$(spread "$1" "$block")" = 0 ]; }
until_settled "the picture was not shown" picture_shown

# YES lies at (46, 15) of the client area, in logical pixels; then the pointer leaves the window.
xdotool mousemove --window "$window" $((46 * scale)) $((15 * scale)) click 1
xdotool mousemove 1599 1199
until_settled "YES laid no mosaic" mosaic_shown

read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
read -r x y width height < <(xwininfo -id "$window" |
  awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} /Width/ {w = $NF} /Height/ {h = $NF}
       END {print x, y, w, h}')
mkdir -p "$(dirname "$output")"
import -window root -crop "$((width + left + right))x$((height + top + bottom))+$((x - left))+$((y - top))" \
  +repage "$output"
echo "$output: $(identify -format '%wx%h' "$output")"
