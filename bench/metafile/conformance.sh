#!/usr/bin/env bash
# The metafile corpus drawn at 320 x 240, one process a file: how many drew, how many were white
# as damaged, how many drew nothing although they loaded, the time of a load and draw (median,
# p90, max) and the peak resident memory of the process; then the same files cut short and with
# bytes flipped, which must end without a crash or a hang (under the asan build: without a
# sanitizer report).
#   bench/metafile/conformance.sh [build-dir] [corpus-dir]
set -euo pipefail

build=${1:-build/release}
corpus=${2:-$(cd "$(dirname "$0")/../../.." && pwd)/shared/metafiles}
play="$build/bench/metafile/metafile_play"
[ -x "$play" ] || { echo "no $play: build the benchmarks first" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

# name outcome milliseconds peak-KiB [reason], one line a file
for file in "$corpus"/emf/* "$corpus"/wmf/*; do
  timeout 20 "$play" "$file" 2>>"$folder/stderr" || echo -e "$(basename "$file")\tcrashed\t0\t0"
done >"$folder/table"

# The value at fraction F of the sorted column C of the table.
at() { cut -f"$1" "$folder/table" | sort -n | awk -v f="$2" '{ v[NR] = $1 } END { i = int(NR * f + 0.5); print v[i < 1 ? 1 : i] }'; }
count() { awk -F'\t' -v o="$1" '$2 == o' "$folder/table" | wc -l; }
echo "| files | drawn | white as damaged | blank | crashed | median ms | p90 ms | max ms | peak MiB (median, max) |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- |"
echo "| $(wc -l <"$folder/table") | $(count drawn) | $(count damaged) | $(count blank) | $(count crashed) | $(at 3 0.5) |" \
     "$(at 3 0.9) | $(at 3 1) | $(awk -v k="$(at 4 0.5)" 'BEGIN { printf "%.0f", k / 1024 }')," \
     "$(awk -v k="$(at 4 1)" 'BEGIN { printf "%.0f", k / 1024 }') |"
echo
echo "Damaged (white) and blank files:"
awk -F'\t' '$2 != "drawn" { print "  " $1 ": " $2 ($5 != "" ? " (" $5 ")" : "") }' "$folder/table"
if [ -s "$folder/stderr" ] && grep -qv XDG_RUNTIME_DIR "$folder/stderr"; then
  echo "Standard error was written:"; grep -v XDG_RUNTIME_DIR "$folder/stderr" | head
fi

# Cut and byte-flipped copies: each must end, drawn or refused, within the time limit.
mkdir "$folder/damaged"
python3 - "$corpus" "$folder/damaged" <<'PY'
import os, random, sys
corpus, out = sys.argv[1], sys.argv[2]
random.seed(1)
for kind in ("emf", "wmf"):
    for name in sorted(os.listdir(os.path.join(corpus, kind))):
        data = open(os.path.join(corpus, kind, name), "rb").read()
        if len(data) < 64:
            continue
        open(os.path.join(out, "cut-" + name), "wb").write(data[: random.randrange(44, len(data))])
        flipped = bytearray(data)
        for _ in range(8):
            flipped[random.randrange(len(flipped))] ^= 1 << random.randrange(8)
        open(os.path.join(out, "flipped-" + name), "wb").write(bytes(flipped))
PY
failures=0
for file in "$folder"/damaged/*; do
  if ! timeout 20 "$play" "$file" >/dev/null 2>>"$folder/damaged-stderr"; then
    echo "  crashed or hung: $(basename "$file")"; failures=$((failures + 1))
  fi
done
echo
echo "Cut and byte-flipped copies: $(ls "$folder/damaged" | wc -l) files, $failures crashed or hung."
if grep -qv XDG_RUNTIME_DIR "$folder/damaged-stderr"; then
  echo "Standard error was written:"; grep -v XDG_RUNTIME_DIR "$folder/damaged-stderr" | head
fi
[ "$failures" -eq 0 ]
