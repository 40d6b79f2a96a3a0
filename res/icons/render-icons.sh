#!/usr/bin/env bash
# Renders project1.svg into the hicolor PNGs committed beside it. Run once after changing the
# SVG; needs rsvg-convert (Debian's librsvg2-bin), which the build and the tests do not.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  mkdir -p "hicolor/${size}x${size}/apps"
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "hicolor/${size}x${size}/apps/project1.png" project1.svg
done
