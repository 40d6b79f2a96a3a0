#!/usr/bin/env bash
# Peak memory of one paint of each picture of PaintBench: paint_once under /usr/bin/time, the
# median of a few runs, beside the same process without the paint and the peers doing the same.
#   bench/paint/peak_memory.sh [build-dir] [runs]
set -euo pipefail

build=${1:-build/release}
runs=${2:-3}
once="$build/bench/paint/paint_once"
[ -x "$once" ] || { echo "no $once: build the benchmarks first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
here=$(cd "$(dirname "$0")/../.." && pwd)

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$once" --write "$folder"

# The median peak resident set, in KiB, of the command run $runs times; "-" when it fails.
peak() {
  local sizes=()
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%M' -o "$folder/peak" "$@" >/dev/null 2>&1 || { echo "-"; return; }
    sizes+=("$(tail -n 1 "$folder/peak")")
  done
  printf '%s\n' "${sizes[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

mib() { [ "$1" = "-" ] && echo "-" || awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "Peak RSS (MiB), median of $runs runs of paint_once; files made by paint_once --write"
echo
echo "| picture | file (MiB) | Project1 paint | same process, no paint | the paint's own | paint / sample paint | vips_thumbnail | TurboJPEG decode |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
sample_paint=""
for entry in "sample_600x400_jpeg:$here/res/dogs018.jpg" "baseline_6000x4000_jpeg:$folder/baseline.jpg" \
             "progressive_6000x4000_jpeg:$folder/progressive.jpg" "6000x4000_png:$folder/picture.png"; do
  name=${entry%%:*}
  file=${entry#*:}
  paint=$(peak "$once" "$file")
  idle=$(peak "$once" --no-paint "$file")
  vips=$(peak "$once" --vips "$file")
  turbo="-"
  case "$file" in *.jpg) turbo=$(peak "$once" --turbojpeg "$file") ;; esac
  [ -n "$sample_paint" ] || sample_paint=$paint
  own=$(awk -v a="$paint" -v b="$idle" 'BEGIN { printf "%.1f", (a - b) / 1024 }')
  ratio=$(awk -v a="$paint" -v b="$sample_paint" 'BEGIN { printf "%.2f", a / b }')
  size=$(awk -v s="$(stat -c %s "$file")" 'BEGIN { printf "%.1f", s / 1048576 }')
  echo "| $name | $size | $(mib "$paint") | $(mib "$idle") | $own | $ratio | $(mib "$vips") | $(mib "$turbo") |"
done
