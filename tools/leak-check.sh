#!/usr/bin/env bash
# LeakSanitizer over every test of the sanitizer build: the unit tests, the widget tests and the
# end-to-end test, whose real program under X is built with the sanitizers too and must exit with
# status 0, which a leak would spoil. tools/lsan.supp names the few leaks of third-party
# libraries that are let through; any other leak fails the test that made it.
#   tools/leak-check.sh              builds the asan preset (build/asan) and runs its tests
#   BUILD_DIR=dir tools/leak-check.sh   runs the tests of an existing sanitizer build instead
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

if [ -z "${BUILD_DIR:-}" ]; then
  cmake --preset asan
  cmake --build --preset asan --parallel "$(nproc)"
  BUILD_DIR=build/asan
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=1:report_objects=0"
export UBSAN_OPTIONS="print_stacktrace=1"
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 1200
