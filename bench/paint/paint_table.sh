#!/usr/bin/env bash
# Runs PaintBench on one core with repetitions, interleaved at random so that a change of load
# on the machine touches every row alike, and prints the medians as tables: one paint
# of each picture beside its peers, and the sample's paint taken apart.
#   bench/paint/paint_table.sh [build-dir] [core] [repetitions]
set -euo pipefail

build=${1:-build/release}
core=${2:-13}
repetitions=${3:-5}
bench="$build/bench/paint/PaintBench"
[ -x "$bench" ] || { echo "no $bench: build the benchmarks first" >&2; exit 1; }

csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
taskset -c "$core" "$bench" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true --benchmark_format=csv >"$csv" 2>/dev/null

echo "PaintBench on core $core, median of $repetitions repetitions; $(date -u +%Y-%m-%d), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
awk -F, '
  # The CSV reporter quotes names and labels; the times are in each row own unit.
  function unquote(s) { gsub(/"/, "", s); return s }
  function ms(value, unit) { return unit == "us" ? value / 1000 : unit == "ns" ? value / 1e6 : value }
  NR == 1 { for (i = 1; i <= NF; ++i) column[unquote($i)] = i; next }
  {
    name = unquote($1)
    if (name !~ /\/real_time_median$/) next
    sub(/\/real_time_median$/, "", name)
    time[name] = ms($column["real_time"], unquote($column["time_unit"]))
    label[name] = unquote($column["label"])
  }
  function cell(name) { return name in time ? sprintf("%.2f", time[name]) : "-" }
  function ratio(a, b) { return (a in time) && (b in time) && time[b] > 0 ? sprintf("%.2f", time[a] / time[b]) : "-" }
  END {
    print "| picture | Project1 paint (ms) | vips_thumbnail (ms) | Qt decode + smooth (ms) | TurboJPEG decode (ms) | paint / TurboJPEG | paint / vips | paint / Qt |"
    print "|---|---:|---:|---:|---:|---:|---:|---:|"
    n = split("sample_600x400_jpeg baseline_6000x4000_jpeg progressive_6000x4000_jpeg 6000x4000_png", pictures, " ")
    for (p = 1; p <= n; ++p) {
      base = "paint/" pictures[p] "/"
      turbo = base (pictures[p] ~ /^sample/ ? "turbojpeg_1_1" : "turbojpeg_1_8")
      print "| " pictures[p] " | " cell(base "project1") " | " cell(base "vips_thumbnail") " | " cell(base "qt_decode_smooth") \
            " | " cell(turbo) " | " ratio(base "project1", turbo) " | " ratio(base "project1", base "vips_thumbnail") \
            " | " ratio(base "project1", base "qt_decode_smooth") " |"
    }
    print ""
    progressive = "paint/progressive_6000x4000_jpeg/"
    baseline = "paint/baseline_6000x4000_jpeg/"
    print "| progressive 6000 x 4000 JPEG | paint (ms) | baseline paint (ms) | vips_thumbnail (ms) | paint / baseline paint | paint / vips |"
    print "|---|---:|---:|---:|---:|---:|"
    print "| from its DC scans at 1/8 | " cell(progressive "project1") " | " cell(baseline "project1") " | " \
          cell(progressive "vips_thumbnail") " | " ratio(progressive "project1", baseline "project1") " | " \
          ratio(progressive "project1", progressive "vips_thumbnail") " |"
    print ""
    many = "paint/many_scans_8192x8192_jpeg/"
    print "| many_scans_8192x8192_jpeg (496 scans) | ms |"
    print "|---|---:|"
    print "| paint (1/8, its DC scans) | " cell(many "project1") " |"
    print "| decode at 1/4, refused | " cell(many "decode_1_4") " |"
    print ""
    print "| TurboJPEG decode | ms | vs plain | scale, size; largest and mean difference from full decode + smooth scale, once averaged to 320 x 240 |"
    print "|---|---:|---:|---|"
    for (p = 1; p <= 3; ++p) {
      turbo = "paint/" pictures[p] "/" (pictures[p] ~ /^sample/ ? "turbojpeg_1_1" : "turbojpeg_1_8")
      split(" _fastupsample _fastdct", flags, " ")
      for (f = 0; f <= 2; ++f) {
        row = turbo (f == 0 ? "" : flags[f])
        if (!(row in time)) continue
        print "| " substr(row, 7) " | " cell(row) " | " ratio(row, turbo) " | " label[row] " |"
      }
    }
    print ""
    print "| sample_600x400_jpeg, one paint taken apart | us |"
    print "|---|---:|"
    split("load_and_decode surface_draw mosaic copy draw_mosaic_copy", parts, " ")
    for (p = 1; p <= 5; ++p)
      print "| " parts[p] " | " sprintf("%.0f", time["sample_parts/" parts[p]] * 1000) " |"
    print "| (draw + mosaic + copy) / decode | " ratio("sample_parts/draw_mosaic_copy", "sample_parts/load_and_decode") " |"
  }' "$csv"
