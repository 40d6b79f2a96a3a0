#!/usr/bin/env bash
# Start-up to the first painted picture: the time from the start of a process to the first time
# its window shows the picture on the screen, on a private Xvfb with openbox. Every program shows
# dogs018.jpg from the current folder: Project1 stretched over its 320 x 240 panel;
# qt_picture_window, the least a Qt Widgets program does to show the same picture (a label
# holding it read by Qt and smoothly scaled to 320 x 240); feh in a 320 x 240 window, scaled down
# to 320 x 213. first_paint (FirstPaint.cpp) starts each and polls the screen.
#   bench/startup/startup.sh [build-dir] [runs] [program-core]
#
# PICTURES lists the pictures, each shown by every program ("sample large phone" unless set;
# PICTURE, one of them, is still taken): sample is res/dogs018.jpg (600 x 400); large the
# 6000 x 4000 baseline JPEG that the paint benchmark decodes (large_picture writes it); phone an
# 8-megapixel photo with restart markers every 4 MCU rows, as phones write them: the photo
# PHONE_SOURCE (libjxl's test photo flower.png unless set) enlarged by ImageMagick to
# 3464 x 2309 and written by cjpeg -quality 90 -restart 4.
#
# Project1 and qt_picture_window run twice a round: with a session bus (a dbus-daemon of the
# run's own, DBUS_SESSION_BUS_ADDRESS set), as on a desktop, and without one (the variable
# unset), where Qt's accessibility bridge finds no bus. feh uses none. Each round runs every
# program once, in an order that turns from round to round, after one warm-up run each; the
# medians are printed, then the ratios with their targets.
#
# POLL_INTERVAL_US sets the pause between two polls of the screen (500 us unless set): polling
# less often shows what the polling itself costs the programs. COMPARE names another build of
# Project1 (an earlier commit's, say), timed in the same rounds as "compared", for a before and
# after under the same load.
#
# Cores: each program on PROGRAM_CORES cores (2 unless set) from program-core (13 unless told)
# up, as a desktop has more than one; Xvfb, openbox (and the session bus) and the poller on the
# three below program-core, so that polling takes nothing from the program but the X server's
# time.
set -euo pipefail

build=${1:-build/release}
runs=${2:-10}
core=${3:-13}
interval=${POLL_INTERVAL_US:-500}
count=${PROGRAM_CORES:-2}
cores=$(seq -s, "$core" $((core + count - 1)))
pictures=${PICTURES:-${PICTURE:-sample large phone}}
phone_source=${PHONE_SOURCE:-/usr/share/libjxl-testdata/jxl/flower/flower.png}
compare=${COMPARE:-}
here=$(cd "$(dirname "$0")/../.." && pwd)
probe="$build/bench/startup/first_paint"
project1="$build/src/Project1"
qt="$build/bench/startup/qt_picture_window"
wm_probe="$build/tests/e2e/wait_for_window_manager"
large="$build/bench/startup/large_picture"
for tool in Xvfb openbox feh dbus-daemon; do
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
bus=""
finish() {
  [ -z "$bus" ] || kill "$bus" 2>/dev/null || true
  [ -z "$manager" ] || kill "$manager" 2>/dev/null || true
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
mkdir -p "$work/openbox" "$work/runtime"
chmod 700 "$work/runtime"
for picture in $pictures; do
  mkdir -p "$work/pictures/$picture"
  case $picture in
    sample) cp "$here/res/dogs018.jpg" "$work/pictures/$picture/" ;;
    large) "$large" "$work/pictures/$picture/dogs018.jpg" ;;
    phone)
      for tool in convert cjpeg; do
        command -v "$tool" >/dev/null || { echo "needs $tool (tools/install-deps.sh installs it)" >&2; exit 1; }
      done
      [ -r "$phone_source" ] || { echo "no photo $phone_source (PHONE_SOURCE)" >&2; exit 1; }
      convert "$phone_source" -resize '3464x2309!' ppm:- | cjpeg -quality 90 -restart 4 >"$work/pictures/$picture/dogs018.jpg"
      ;;
    *) echo "a picture is sample, large or phone, not $picture" >&2; exit 1 ;;
  esac
done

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
# The session bus, up once it has written its address.
mkfifo "$work/bus"
taskset -c $((core - 2)) dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >"$work/bus.log" 2>&1 &
bus=$!
read -r -t 60 address <"$work/bus" || { echo "dbus-daemon did not start:" >&2; cat "$work/bus.log" >&2; exit 1; }
unset DBUS_SESSION_BUS_ADDRESS

# run PICTURE NAME SIZE BUS COMMAND...: one timed start, with the session bus when BUS is "bus";
# appends "PICTURE NAME BUS MS POLL-MS" to the results.
run() {
  local picture=$1 name=$2 size=$3 with=$4
  shift 4
  local line
  local -a environment=(env -u DBUS_SESSION_BUS_ADDRESS)
  [ "$with" != bus ] || environment=(env DBUS_SESSION_BUS_ADDRESS="$address")
  line=$(cd "$work/pictures/$picture" && "${environment[@]}" taskset -c $((core - 3)) "$probe" \
    --picture dogs018.jpg --size "$size" --cpu "$cores" --interval-us "$interval" -- "$@" 2>"$work/$name.err") ||
    { echo "$name ($picture, $with): no picture; it said:" >&2; cat "$work/$name.err" >&2; exit 1; }
  echo "$picture $name $with $(echo "$line" | awk '{ print $1, $9 }')" >>"$work/results"
}
# One program of the round: NAME BUS.
program() {
  case $1 in
    Project1) run "$picture" Project1 320x240 "$2" "$project1" ;;
    qt_picture_window) run "$picture" qt_picture_window 320x240 "$2" "$qt" ;;
    compared) run "$picture" compared 320x240 "$2" "$compare" ;;
    feh) run "$picture" feh 320x213 "$2" feh -g 320x240 --scale-down dogs018.jpg ;;
  esac
}
lineup=("Project1 bus" "Project1 none" "qt_picture_window bus" "qt_picture_window none" "feh none")
[ -z "$compare" ] || lineup+=("compared bus" "compared none")
for picture in $pictures; do
  for entry in "${lineup[@]}"; do program $entry; done
done
: >"$work/results"
for i in $(seq "$runs"); do
  for picture in $pictures; do
    for k in $(seq 0 $((${#lineup[@]} - 1))); do
      program ${lineup[$(((i + k) % ${#lineup[@]}))]}
    done
  done
done

# median [DECIMALS]: the median of the numbers read, one a line.
median() {
  sort -n | awk -v d="${1:-1}" '{ v[NR] = $1 } END { if (NR) printf "%.*f\n", d, NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# values PICTURE NAME BUS FIELD: that field of every run of the program.
values() { awk -v p="$1" -v n="$2" -v b="$3" -v f="$4" '$1 == p && $2 == n && $3 == b { print $f }' "$work/results"; }
echo "Start-up to the first painted picture, $runs rounds (every program once a round, the order turning), programs on cores $cores, Xvfb 1024x768x24 + openbox, polls $interval us apart; $(date -u +%Y-%m-%d), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| picture | program | session bus | median (ms) | fastest (ms) | slowest (ms) | one poll of the screen, median (ms) |"
echo "|---|---|---|---:|---:|---:|---:|"
: >"$work/medians"
for picture in $pictures; do
  for entry in "${lineup[@]}"; do
    set -- $entry
    m=$(values "$picture" "$1" "$2" 4 | median)
    echo "$picture $1 $2 $m" >>"$work/medians"
    echo "| $picture | $1 | $([ "$2" = bus ] && echo yes || echo no) | $m | $(values "$picture" "$1" "$2" 4 | sort -n | head -n 1) | $(values "$picture" "$1" "$2" 4 | sort -n | tail -n 1) | $(values "$picture" "$1" "$2" 5 | median 2) |"
  done
done
echo
echo "(a picture is seen at most one poll plus $(awk -v i="$interval" 'BEGIN { printf "%.1f", i / 1000 }') ms late)"
echo
# The ratios, with the session bus and without; feh runs without one either way.
echo "| ratio | with the session bus | without | target |"
echo "|---|---:|---:|---|"
awk -v pictures=" $pictures " -v compare="$compare" '
  { m[$1 " " $2 " " $3] = $4 }
  function r(a, b) { return (a in m) && (b in m) && m[b] > 0 ? sprintf("%.2f", m[a] / m[b]) : "-" }
  function row(label, pa, na, pb, nb, target, limit,   with, without, met) {
    with = r(pa " " na " bus", pb " " nb " " (nb == "feh" ? "none" : "bus"))
    without = r(pa " " na " none", pb " " nb " none")
    met = limit == "" ? "" : (with != "-" && with + 0 <= limit ? " (met with the bus" : " (not met with the bus") \
      (without != "-" && without + 0 <= limit ? ", met without)" : ", not met without)")
    printf "| %s | %s | %s | %s%s |\n", label, with, without, target, met
  }
  function has(p) { return index(pictures, " " p " ") > 0 }
  END {
    if (has("sample")) {
      row("sample: Project1 / qt_picture_window", "sample", "Project1", "sample", "qt_picture_window", "at most 1.05", 1.05)
      row("sample: Project1 / feh", "sample", "Project1", "sample", "feh", "", "")
    }
    if (has("large")) {
      row("6000 x 4000 JPEG: Project1 / feh", "large", "Project1", "large", "feh", "at most 0.5", 0.5)
      row("6000 x 4000 JPEG: Project1 / qt_picture_window", "large", "Project1", "large", "qt_picture_window", "", "")
    }
    if (has("phone")) {
      if (has("sample"))
        row("8 MP phone photo: Project1 / the sample'"'"'s Project1", "phone", "Project1", "sample", "Project1", "at most 1.1", 1.1)
      row("8 MP phone photo: Project1 / feh", "phone", "Project1", "phone", "feh", "at most 0.6", 0.6)
      row("8 MP phone photo: Project1 / qt_picture_window", "phone", "Project1", "phone", "qt_picture_window", "", "")
    }
    split(pictures, list, " ")
    for (i = 1; i in list; ++i)
      if (compare != "")
        row(list[i] ": Project1 / compared", list[i], "Project1", list[i], "compared", "", "")
  }' "$work/medians"
