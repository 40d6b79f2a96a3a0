#!/usr/bin/env bash
# One paint against picture size: baseline JPEG, PNG, striped TIFF and WebP (lossless, and lossy
# as webp-lossy) of about 1, 24, 100 and 400 megapixels (WebP stops at its own limit, 16383 x
# 16383), each painted by paint_once in a process of its own beside vips_thumbnail on one
# thread, under /usr/bin/time: wall time and peak resident memory, medians of a few runs, and
# the same process without the paint.
#   bench/paint/size_table.sh [build-dir] [runs] [core]
# FORMATS and SIZES (MEGAPIXELS:WIDTH:HEIGHT ...) in the environment choose other rows, e.g.
#   FORMATS="heic avif jxl" SIZES=12:4000:3000 bench/paint/size_table.sh
set -euo pipefail

build=${1:-build/release}
runs=${2:-3}
core=${3:-13}
once="$build/bench/paint/paint_once"
make="$build/bench/paint/make_sized_picture"
for tool in "$once" "$make"; do
  [ -x "$tool" ] || { echo "no $tool: build the benchmarks first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$folder"

# "seconds KiB", medians of $runs runs of the command on one core; "- -" when it fails.
measure() {
  local times=() sizes=()
  for _ in $(seq "$runs"); do
    taskset -c "$core" /usr/bin/time -f '%e %M' -o "$folder/measure" "$@" >/dev/null 2>&1 || { echo "- -"; return; }
    read -r t m <"$folder/measure"
    times+=("$t")
    sizes+=("$m")
  done
  local middle=$(((runs + 1) / 2))
  echo "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "${middle}p") $(printf '%s\n' "${sizes[@]}" | sort -n | sed -n "${middle}p")"
}

ms() { [ "$1" = "-" ] && echo "-" || awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }
mib() { [ "$1" = "-" ] && echo "-" || awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "paint_once against vips_thumbnail (one thread), on core $core, median of $runs runs; $(date -u +%Y-%m-%d), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Times are whole processes (start-up included; 'no paint' is the same process without the paint)."
echo
echo "| picture | file MiB | paint ms | no paint ms | vips ms | paint / vips (own time) | paint peak MiB | no paint MiB | vips peak MiB | paint peak / 1 MP paint peak |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for format in ${FORMATS:-jpeg png tiff webp webp-lossy}; do
  first_peak=""
  for size in ${SIZES:-1:1224:816 24:6000:4000 100:12248:8166 400:24496:16330}; do
    IFS=: read -r megapixels width height <<<"$size"
    if [[ $format == webp* ]] && [ "$width" -gt 16383 ]; then
      megapixels=268
      width=16383
      height=16383
    fi
    file="$folder/picture.${format%-lossy}"
    "$make" "$format" "$width" "$height" "$file" || { echo "| ${format} ${megapixels} MP | could not be made |"; continue; }
    read -r paint_s paint_k <<<"$(measure "$once" "$file")"
    read -r idle_s idle_k <<<"$(measure "$once" --no-paint "$file")"
    read -r vips_s vips_k <<<"$(measure "$once" --vips "$file")"
    [ -n "$first_peak" ] || first_peak=$paint_k
    ratio=$(awk -v p="$paint_s" -v i="$idle_s" -v v="$vips_s" 'BEGIN { if (p == "-" || v == "-") print "-"; else printf "%.2f", (p - i) / (v - i > 0.001 ? v - i : 0.001) }')
    growth=$(awk -v p="$paint_k" -v f="$first_peak" 'BEGIN { if (p == "-") print "-"; else printf "%.2f", p / f }')
    file_mib=$(awk -v s="$(stat -c %s "$file")" 'BEGIN { printf "%.1f", s / 1048576 }')
    echo "| ${format} ${width}x${height} (${megapixels} MP) | $file_mib | $(ms "$paint_s") | $(ms "$idle_s") | $(ms "$vips_s") | $ratio | $(mib "$paint_k") | $(mib "$idle_k") | $(mib "$vips_k") | $growth |"
    rm -f "$file"
  done
done
