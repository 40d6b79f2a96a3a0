#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   tools/test.sh          the optimised build (build/release)
#   tools/test.sh asan     the AddressSanitizer + UndefinedBehaviorSanitizer build (build/asan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"

bash tools/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" --parallel "$(nproc)"
ctest --preset "$preset" --parallel "$(nproc)"
