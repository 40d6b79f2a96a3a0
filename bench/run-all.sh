#!/usr/bin/env bash
# Every benchmark whose figures bench/README.md quotes, in one run, and the README's tables from
# that run as markdown on standard output (each script's own lines of how and when it ran
# included). Each script keeps to cores of its own and interleaves or repeats its rows as it does
# when run alone; a few run side by side, in two phases, so that the whole takes six to eight
# minutes on 15 cores without loading the machine much more than its other work does:
#   first:  cores 10-14  bench/startup/startup.sh (the three pictures, with a session bus and
#                        without), 21 rounds
#           core 9       MosaicBench, three runs, then CostlyFilesBench
#           core 7       bench/paint/paint_table.sh (PaintBench), once MosaicBench is done, as
#                        both lean on memory bandwidth; then bench/paint/peak_memory.sh
#   then:   cores 2, 4, 6  bench/paint/size_table.sh, seven runs of each row, and jxl_dc_cost
#   bench/run-all.sh [build-dir] [results-folder]
# The results folder (a new temporary one unless given) keeps each part's output and log.
set -euo pipefail

build=$(realpath "${1:-build/release}")
results=${2:-$(mktemp -d)}
mkdir -p "$results"
results=$(realpath "$results")
here=$(cd "$(dirname "$0")/.." && pwd)
for program in bench/src/MosaicBench bench/paint/PaintBench bench/paint/paint_once bench/paint/make_sized_picture \
               bench/paint/jxl_dc_cost bench/platform/gdiplus/CostlyFilesBench src/Project1; do
  [ -x "$build/$program" ] || { echo "no $build/$program: build the benchmarks first" >&2; exit 1; }
done
[ "$(nproc)" -ge 15 ] || { echo "needs 15 cores (0-14), has $(nproc)" >&2; exit 1; }

started=$(date -u '+%Y-%m-%d %H:%M')
begun=$SECONDS
cd "$here"

# part NAME COMMAND...: runs the command, its output into NAME.md and its errors into NAME.log.
part() {
  local name=$1
  shift
  if "$@" >"$results/$name.md" 2>"$results/$name.log"; then
    echo "$name: done after $((SECONDS - begun)) s" >&2
  else
    echo "$name: failed (see $results/$name.log)" >&2
  fi
}

mosaic() {
  for run in 1 2 3; do
    echo "run $run, load $(cut -d' ' -f1-3 /proc/loadavg)"
    taskset -c 9 "$build/bench/src/MosaicBench" 2>/dev/null | grep '^BM_'
  done
}

costly() {
  taskset -c 9 "$build/bench/platform/gdiplus/CostlyFilesBench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null | awk '
      BEGIN { print "| file | us a draw | shows |"; print "|---|---:|---|" }
      $1 ~ /_median$/ {
        sub(/_median$/, "", $1)
        us = $3 == "ms" ? $2 * 1000 : $3 == "ns" ? $2 / 1000 : $2
        shows = ""
        for (i = 7; i <= NF; ++i) shows = shows (i > 7 ? " " : "") $i
        printf "| %s | %.0f | %s |\n", $1, us, shows == "" ? "-" : shows
      }'
}

# jxl_dc_cost at 12, 24 and 100 megapixels, each mode five times, the modes interleaved, on core 2.
jxl_dc() {
  local folder
  folder=$(mktemp -d)
  echo "| picture | whole ms | dc ms | dc-callback ms | whole peak MiB | dc peak MiB | dc-callback peak MiB |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  for size in 12:4000:3000 24:6000:4000 100:12248:8166; do
    IFS=: read -r megapixels width height <<<"$size"
    taskset -c 2 "$build/bench/paint/make_sized_picture" jxl "$width" "$height" "$folder/p.jxl"
    : >"$folder/runs"
    for _ in 1 2 3 4 5; do
      for mode in whole dc dc-callback; do
        local ms
        ms=$(taskset -c 2 /usr/bin/time -f '%M' -o "$folder/peak" "$build/bench/paint/jxl_dc_cost" "$mode" "$folder/p.jxl" |
          awk '/ ms$/ { print $1 }')
        echo "$mode $ms $(cat "$folder/peak")" >>"$folder/runs"
      done
    done
    awk -v label="jxl ${width}x${height} (${megapixels} MP)" '
      { t[$1] = t[$1] " " $2; m[$1] = m[$1] " " $3 }
      function median(list,   n, v, i, j, x) {
        n = split(list, v, " ")
        for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; --j) { x = v[j]; v[j] = v[j - 1]; v[j - 1] = x }
        return v[int((n + 1) / 2)]
      }
      END {
        printf "| %s | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f |\n", label, median(t["whole"]), median(t["dc"]),
          median(t["dc-callback"]), median(m["whole"]) / 1024, median(m["dc"]) / 1024, median(m["dc-callback"]) / 1024
      }' "$folder/runs"
    rm -f "$folder/p.jxl"
  done
  rm -rf "$folder"
}

# sizes NAME CORE FORMATS [SIZES]: size_table.sh on one core, the pictures made there too.
sizes() {
  part "$1" env FORMATS="$3" SIZES="${4:-}" taskset -c "$2" bench/paint/size_table.sh "$build" 7 "$2"
}

part startup bench/startup/startup.sh "$build" 21 13 &
part mosaic mosaic
part costly costly &
(part paint bench/paint/paint_table.sh "$build" 7 7; part peak_memory taskset -c 7 bench/paint/peak_memory.sh "$build" 5) &
wait
(sizes size_jpeg 6 jpeg; sizes size_png 6 png; sizes size_tiff 6 tiff) &
(sizes size_webp 4 webp; sizes size_webp_lossy 4 webp-lossy) &
(sizes size_heif 2 "heic avif jxl" 12:4000:3000; sizes size_jxl 2 jxl "24:6000:4000 100:12248:8166"; part jxl_dc jxl_dc) &
wait
# The paint on several cores, and the window while costly pictures decode, on cores apart.
part cores bench/paint/cores_table.sh "$build" 8 5 &
part threads bench/paint/threads_table.sh "$build" 7 4 4-7 &
part responsiveness env CORES=0-3 bench/responsiveness/responsiveness.sh "$build" &
wait

# The tables, in the order of the README.
section() { echo; echo "## $1"; echo; cat "$results/$2.md"; }
echo "# bench/run-all.sh, begun $started UTC, $((SECONDS - begun)) s; $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
section "One paint" paint
section "Peak memory of one paint" peak_memory
section "One paint against picture size" size_jpeg
for name in size_png size_tiff size_webp size_webp_lossy size_heif size_jxl; do
  grep '^| [a-z]' "$results/$name.md" | grep -v '^| picture' || true
done
section "JPEG XL: the DC image against the whole decode (jxl_dc_cost, core 2, medians of 5)" jxl_dc
section "Files made to cost (CostlyFilesBench, core 9, medians of 3)" costly
section "Start-up" startup
section "One paint on several cores: JPEGs with restart markers (cores_table.sh, cores 8-14, medians of 5)" cores
section "One paint on one core and on four: the decoders' own threads (threads_table.sh, best of 7)" threads
section "The window while a costly picture decodes (responsiveness.sh, cores 0-3)" responsiveness
echo
echo "## The mosaic filter (MosaicBench, core 9, three runs)"
echo
awk '
  /^run / { ++run; next }
  /^BM_/ {
    split($1, name, "/"); block = name[2]
    blocks[block] = 1
    for (i = 2; i <= NF; ++i) if (split($i, kv, "=") == 2) value[block, kv[1], run] = kv[2]
  }
  function cells(block, key, digits,   r, s) {
    s = ""
    for (r = 1; r <= run; ++r) s = s (r > 1 ? " / " : "") sprintf("%." digits "f", value[block, key, r])
    return s
  }
  END {
    n = split("2 10 64", order, " ")
    header = "|"; rule = "|---|"
    for (b = 1; b <= n; ++b) { header = header " | blocks of " order[b]; rule = rule "---:|" }
    print header " |"; print rule
    m = split("filter_ms|ApplyMosaic (ms)|2,plain_ms|plain filter (ms)|1,opencv_ms|OpenCV pixelation (ms)|2,copy_ms|copy of the bytes (ms)|2,opencv/filter|OpenCV / filter|2,plain/filter|plain / filter|2,filter/copy|filter / copy|2,opencv/copy|OpenCV / copy|2", rows, ",")
    for (k = 1; k <= m; ++k) {
      split(rows[k], f, "|")
      line = "| " f[2]
      for (b = 1; b <= n; ++b) line = line " | " cells(order[b], f[1], f[3])
      print line " |"
    }
  }' "$results/mosaic.md"
echo
echo "(the parts' outputs and logs: $results)"
