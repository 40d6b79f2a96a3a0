#!/usr/bin/env bash
# Start-up of Project1 beside feh: the time from the start of the process to the first time its
# window shows the picture on the screen, on a private Xvfb with openbox. Both show dogs018.jpg
# from the current folder: Project1 stretched over its 320 x 240 panel, feh in a 320 x 240
# window scaled down to 320 x 213. first_paint (FirstPaint.cpp) starts each and polls the
# screen; the two alternate (ABBA) over the runs after one warm-up run each, and the medians
# and their ratio are printed. qt_picture_window, the least a Qt Widgets program does to show
# the picture, runs after each pair, to tell Qt's share of Project1's start-up.
#   bench/startup/startup.sh [build-dir] [runs] [program-core]
# POLL_INTERVAL_US sets the pause between two polls of the screen (500 us unless set): polling
# less often shows what the polling itself costs the programs. PICTURE=large shows, in place of
# the sample, the 6000 x 4000 baseline JPEG that the paint benchmark decodes (large_picture
# writes it). COMPARE names another build of Project1 (an earlier commit's, say), timed in the
# same runs as "compared", for a before and after under the same load.
#
# Cores: each program on PROGRAM_CORES cores (2 unless set) from program-core (13 unless told)
# up, as a desktop has more than one; Xvfb, openbox and the poller on the three below
# program-core, so that polling takes nothing from the program but the X server's time.
set -euo pipefail

build=${1:-build/release}
runs=${2:-10}
core=${3:-13}
interval=${POLL_INTERVAL_US:-500}
count=${PROGRAM_CORES:-2}
cores=$(seq -s, "$core" $((core + count - 1)))
picture=${PICTURE:-sample}
compare=${COMPARE:-}
here=$(cd "$(dirname "$0")/../.." && pwd)
probe="$build/bench/startup/first_paint"
project1="$build/src/Project1"
qt="$build/bench/startup/qt_picture_window"
wm_probe="$build/tests/e2e/wait_for_window_manager"
large="$build/bench/startup/large_picture"
for tool in Xvfb openbox feh; do
  command -v "$tool" >/dev/null || { echo "needs $tool (tools/install-deps.sh installs it)" >&2; exit 1; }
done
for program in "$probe" "$project1" "$qt" "$wm_probe" "$large"; do
  [ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
done
[ -z "$compare" ] || [ -x "$compare" ] || { echo "no $compare to compare with" >&2; exit 1; }
[ -z "$compare" ] || compare=$(realpath "$compare")
probe=$(realpath "$probe")
project1=$(realpath "$project1")
qt=$(realpath "$qt")

work=$(mktemp -d)
server=""
manager=""
finish() {
  [ -z "$manager" ] || kill "$manager" 2>/dev/null || true
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
mkdir -p "$work/openbox" "$work/runtime" "$work/pictures"
chmod 700 "$work/runtime"
case $picture in
  sample) cp "$here/res/dogs018.jpg" "$work/pictures/" ;;
  large) "$large" "$work/pictures/dogs018.jpg" ;;
  *) echo "PICTURE is sample or large, not $picture" >&2; exit 1 ;;
esac

# Xvfb picks a free display and writes its number once it listens.
mkfifo "$work/display"
taskset -c $((core - 1)) Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
  3>"$work/display" >"$work/Xvfb.log" 2>&1 &
server=$!
read -r -t 60 number <"$work/display" || { echo "Xvfb did not start:" >&2; cat "$work/Xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"
export XDG_RUNTIME_DIR="$work/runtime"
# openbox on its packaged defaults, whatever the user has; it is up once it frames a window.
(cd "$work/openbox" && HOME="$work/openbox" XDG_CONFIG_HOME="$work/openbox/config" \
  exec taskset -c $((core - 2)) openbox --sm-disable >"$work/openbox.log" 2>&1) &
manager=$!
"$wm_probe" 60 || { echo "openbox's log:" >&2; cat "$work/openbox.log" >&2; exit 1; }

cd "$work/pictures"
# run NAME SIZE COMMAND...: one timed start; appends "NAME MS POLL-MS" to the results.
run() {
  local name=$1 size=$2
  shift 2
  local line
  line=$(taskset -c $((core - 3)) "$probe" --picture dogs018.jpg --size "$size" --cpu "$cores" \
    --interval-us "$interval" -- "$@" 2>"$work/$name.err") ||
    { echo "$name: no picture; it said:" >&2; cat "$work/$name.err" >&2; exit 1; }
  echo "$name $(echo "$line" | awk '{ print $1, $9 }')" >>"$work/results"
}
project1_run() { run Project1 320x240 "$project1"; }
feh_run() { run feh 320x213 feh -g 320x240 --scale-down dogs018.jpg; }
qt_run() { run qt_picture_window 320x240 "$qt"; }
compared_run() { [ -z "$compare" ] || run compared 320x240 "$compare"; }

project1_run
feh_run
qt_run
compared_run
: >"$work/results"
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then project1_run; feh_run; else feh_run; project1_run; fi
  qt_run
  compared_run
done

median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
values() { awk -v name="$1" -v field="$2" '$1 == name { print $field }' "$work/results"; }
p1=$(values Project1 2 | median)
fe=$(values feh 2 | median)
echo "Start-up to the first painted picture ($picture), $runs runs each (ABBA), programs on cores $cores, Xvfb 1024x768x24 + openbox, polls $interval us apart; $(date -u +%Y-%m-%d), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| program | median (ms) | fastest (ms) | slowest (ms) | one poll of the screen, median (ms) |"
echo "|---|---:|---:|---:|---:|"
names="Project1 feh qt_picture_window"
[ -z "$compare" ] || names="$names compared"
for name in $names; do
  echo "| $name | $(values $name 2 | median) | $(values $name 2 | sort -n | head -n 1) | $(values $name 2 | sort -n | tail -n 1) | $(values $name 3 | median) |"
done
echo
qw=$(values qt_picture_window 2 | median)
awk -v a="$p1" -v b="$fe" -v q="$qw" -v i="$interval" 'BEGIN {
  printf "Project1 / feh: %.2f; Project1 / qt_picture_window: %.2f (a picture is seen at most one poll plus %.1f ms late)\n", a / b, a / q, i / 1000 }'
if [ -n "$compare" ]; then
  c=$(values compared 2 | median)
  awk -v a="$p1" -v b="$fe" -v q="$qw" -v c="$c" 'BEGIN {
    printf "compared / feh: %.2f; compared / qt_picture_window: %.2f; Project1 / compared: %.2f\n", c / b, c / q, a / c }'
fi
