#!/usr/bin/env bash
# Builds the fuzz targets (the `fuzz` preset, clang) and runs each for SECONDS, starting from the
# seed corpus the build wrote. Fails on any crash, leak, sanitizer report, timeout or
# out-of-memory; the input that did it is left in build/fuzz/findings/.
#   fuzz/run.sh SECONDS [PROCESSES]   PROCESSES fuzzing processes per target (libFuzzer's fork
#                                     mode), one unless given
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
seconds="${1:?usage: fuzz/run.sh SECONDS [PROCESSES]}"
processes="${2:-1}"

cmake --preset fuzz
cmake --build --preset fuzz --parallel "$(nproc)"

build="$root/build/fuzz"
findings="$build/findings"
mkdir -p "$findings"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The leaks of the libraries below the program that tools/lsan.supp names.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tools/lsan.supp}"

# run TARGET [libFuzzer options...]: the corpus grows in build/fuzz/corpus/TARGET, next to the
# seeds in build/fuzz/fuzz/seeds/TARGET without the fuzz_ prefix.
run() {
  local target="$1"
  shift
  local corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  local options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560
                 -artifact_prefix="$findings/$target-" -print_final_stats=1 "$@")
  if [ "$processes" -gt 1 ]; then
    options+=(-fork="$processes")
  fi
  echo "== $target for ${seconds}s in $processes process(es)" >&2
  "$build/fuzz/$target" "${options[@]}" "$corpus" "$build/fuzz/seeds/${target#fuzz_}"
}

run fuzz_image_file -dict="$root/fuzz/image.dict" -max_len=16384 -malloc_limit_mb=1024
run fuzz_mosaic -use_value_profile=1
run fuzz_jpeg_scan_filter -dict="$root/fuzz/image.dict" -max_len=16384
run fuzz_metafile -dict="$root/fuzz/metafile.dict" -max_len=16384 -malloc_limit_mb=1024
run fuzz_emf_plus -max_len=16384
echo "The five fuzz targets ran ${seconds}s each without a finding." >&2
