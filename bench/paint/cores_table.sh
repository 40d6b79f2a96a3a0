#!/usr/bin/env bash
# One paint of the JPEGs with restart markers on 1, 2, 4 and 7 cores (CoresBench under taskset):
# the median of each, and its share of the one-core paint.
#   bench/paint/cores_table.sh [build-dir] [first-core] [repetitions]
# The cores first-core to first-core + 6 must exist; the machine should be otherwise idle.
set -euo pipefail

build=${1:-build/release}
first=${2:-8}
repetitions=${3:-7}
bench="$build/bench/paint/CoresBench"
[ -x "$bench" ] || { echo "no $bench: build the benchmarks first" >&2; exit 1; }

# "name milliseconds" lines: the median paint on cores first..first+count-1.
medians() {
  taskset -c "$first-$((first + $1 - 1))" "$bench" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /_median"$/ { name = $1; gsub(/"|paint\/|\/real_time_median/, "", name); print name, $3 }'
}

declare -A one
while read -r name ms; do one[$name]=$ms; done < <(medians 1)
echo "| picture | cores | ms | of one core |"
echo "|---|---:|---:|---:|"
for name in "${!one[@]}"; do
  printf '| %s | 1 | %.1f | 1.00 |\n' "$name" "${one[$name]}"
done | sort
for cores in 2 4 7; do
  while read -r name ms; do
    awk -v n="$name" -v c="$cores" -v t="$ms" -v o="${one[$name]}" 'BEGIN { printf "| %s | %d | %.1f | %.2f |\n", n, c, t, t / o }'
  done < <(medians "$cores") | sort
done
