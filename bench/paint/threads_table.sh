#!/usr/bin/env bash
# One paint of the panel of a 12-megapixel photograph in the formats whose decoders use threads,
# on one core and on four (taskset): the best of a few runs of paint_once, less the best of the
# same process without the paint. The photograph is libjxl-testdata's flower, enlarged to
# 4268 x 2846 with vips, then written by the reference encoders (an AVIF grid of 4 x 4 from its
# 4224 x 2816 crop, a TIFF in LZW strips of 16 rows).
#   bench/paint/threads_table.sh [build-dir] [runs] [one-core] [four-cores]
set -euo pipefail

build=${1:-build/release}
runs=${2:-7}
one=${3:-0}
four=${4:-0-3}
once="$build/bench/paint/paint_once"
[ -x "$once" ] || { echo "no $once: build the benchmarks first" >&2; exit 1; }
photo=/usr/share/libjxl-testdata/jxl/flower/flower.png.im_q85_420.jpg
[ -f "$photo" ] || { echo "needs $photo (Debian package libjxl-testdata)" >&2; exit 1; }

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
vips resize "$photo" "$folder/photo.png" 1.882
vips crop "$folder/photo.png" "$folder/crop.png" 0 0 4224 2816
cjxl --quiet "$folder/photo.png" "$folder/photo.jxl" 2>/dev/null
heif-enc "$folder/photo.png" -o "$folder/photo.heic" >/dev/null
avifenc -j 8 "$folder/photo.png" "$folder/photo.avif" >/dev/null
avifenc -j 8 --grid 4x4 "$folder/crop.png" "$folder/grid.avif" >/dev/null
cwebp -quiet "$folder/photo.png" -o "$folder/photo.webp"
vips copy "$folder/photo.png" "$folder/photo-source.tif"
tiffcp -c lzw -r 16 "$folder/photo-source.tif" "$folder/photo.tif"

export QT_QPA_PLATFORM=offscreen
# The shortest of $runs runs of the command, in milliseconds.
shortest() {
  local best=
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    local took=$(((end - start) / 1000))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  echo "$best"
}
paint() { # cores file
  echo $(($(shortest taskset -c "$1" "$once" "$2") - $(shortest taskset -c "$1" "$once" --no-paint "$2")))
}

echo "| picture | one core, ms | four cores, ms | four / one |"
echo "|---|---:|---:|---:|"
for name in photo.jxl photo.heic photo.avif grid.avif photo.webp photo.tif; do
  single=$(paint "$one" "$folder/$name")
  many=$(paint "$four" "$folder/$name")
  awk -v n="$name" -v s="$single" -v m="$many" \
    'BEGIN { printf "| %s | %.0f | %.0f | %.2f |\n", n, s / 1000, m / 1000, m / s }'
done
echo "Printed on $(date -u +%F) at load $(cut -d' ' -f1 /proc/loadavg)"
