#!/usr/bin/env bash
# The tests of the code that runs threads, under ThreadSanitizer (build/tsan): the paints' decode
# worker, the JPEG pieces, the decoders' own threads, standard error caught from two threads, a
# file rewritten while another thread draws it. The program itself is not among them: its mosaic
# filter picks its code at load time (ifunc), which the sanitizer's run time does not survive.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=(DecodeSchedulerTest JpegPiecesTest DecoderThreadsTest CaughtStandardErrorTest RewrittenFileTest)

bash tools/install-deps.sh
cmake --preset tsan
cmake --build --preset tsan --parallel "$(nproc)" --target "${tests[@]}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$PWD/tools/tsan.supp"
export QT_QPA_PLATFORM=offscreen
failed=0
for test in "${tests[@]}"; do
  binary=$(find build/tsan/tests -type f -name "$test" -perm -u+x | head -n 1)
  echo "== $test"
  (cd "$(dirname "$binary")" && "./$test" --gtest_brief=1) || failed=1
done
exit "$failed"
