#!/usr/bin/env bash
# Takes a screenshot of the program's window, framed by openbox, with the mosaic on: the program
# from build/release starts in res/ under a private Xvfb, YES is clicked, the frame is cut out.
#   tools/screenshot.sh [SCALE [OUTPUT]]   SCALE is QT_SCALE_FACTOR (1); OUTPUT defaults to
#                                          docs/screenshot.png, or docs/screenshot-scaleN.png
# Needs the end-to-end tools of tools/install-deps.sh: Xvfb, openbox, xdotool, x11-utils and
# ImageMagick's import.
set -euo pipefail
cd "$(dirname "$0")/.."
scale="${1:-1}"
if [ "$scale" = 1 ]; then default=docs/screenshot.png; else default="docs/screenshot-scale$scale.png"; fi
output="$(realpath -m "${2:-$default}")"
program="$(realpath "${PROGRAM:-build/release/src/Project1}")"

work="$(mktemp -d)"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

Xvfb -displayfd 1 -screen 0 1600x1200x24 -nolisten tcp >"$work/display" 2>"$work/Xvfb.log" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

(cd res && exec env QT_SCALE_FACTOR="$scale" QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 "$program") >"$work/program.log" 2>&1 &
pids+=($!)
window="$(xdotool search --sync --onlyvisible --pid "${pids[-1]}" | head -n1)"
sleep 1

# YES lies at (46, 15) of the client area, in logical pixels.
xdotool mousemove --window "$window" $((46 * scale)) $((15 * scale)) click 1
xdotool mousemove 1599 1199
sleep 1

read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
read -r x y width height < <(xwininfo -id "$window" |
  awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} /Width/ {w = $NF} /Height/ {h = $NF}
       END {print x, y, w, h}')
mkdir -p "$(dirname "$output")"
import -window root -crop "$((width + left + right))x$((height + top + bottom))+$((x - left))+$((y - top))" \
  +repage "$output"
echo "$output: $(identify -format '%wx%h' "$output")"
