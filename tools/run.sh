#!/usr/bin/env bash
# Installs what is missing, builds the program, and starts it in res/, the folder that holds the
# sample picture dogs018.jpg.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake --preset release
cmake --build --preset release --parallel "$(nproc)" --target Project1
cd res
exec ../build/release/src/Project1
