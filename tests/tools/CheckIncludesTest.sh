#!/usr/bin/env bash
# tools/check-includes.sh passes this tree as it is, and fails a copy of it with one include
# against the arrows, for each way an arrow can point wrong, or one include that closes a circle.
#   CheckIncludesTest.sh SOURCE_DIR
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
check="$source_dir/tools/check-includes.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

bash "$check" "$source_dir" || { echo "FAIL: the tree itself does not pass" >&2; exit 1; }

failed=0
# file to add the include to | the include
cases=(
  'platform/framework/Bitmap.cpp|#include "Unit1.h"'
  'platform/framework/Bitmap.cpp|#include "../../src/Unit1.h"'
  'platform/gdiplus/drawing/Resample.cpp|#include <Unit1.h>'
  'platform/framework/Bitmap.cpp|#include "gdiplus/GdiPlus.h"'
  'platform/gdiplus/drawing/Resample.cpp|#include "framework/Bitmap.h"'
  'platform/windows/Rect.h|#include "framework/Color.h"'
  'platform/process/CaughtStandardError.cpp|#include "gdiplus/GdiStatus.h"'
  'platform/process/CaughtStandardError.h|#include "windows/Rect.h"'
  'platform/windows/Rect.h|#include "process/CaughtStandardError.h"'
  'src/Unit1.cpp|#include "process/CaughtStandardError.h"'
  'platform/gdiplus/drawing/Resample.cpp|#include "Resample.h"'
  'platform/framework/Bitmap.cpp|#include "../gdiplus/GdiPlus.h"'
  'src/Unit1.cpp|#include "gdiplus/GdiPlusDiagnostics.h"'
  'src/Unit1.cpp|#include "../platform/framework/Form.h"'
  # circles: inside a module, through a source file, and through several units
  'platform/gdiplus/decoding/DecodeBudget.h|#include "gdiplus/decoding/PictureSink.h"'
  'platform/framework/Color.h|#include "framework/Canvas.h"'
  'platform/framework/Object.h|#include "framework/Application.h"'
)
for case in "${cases[@]}"; do
  file="${case%%|*}"
  include="${case#*|}"
  rm -rf "$work/tree" && mkdir "$work/tree"
  cp -r "$source_dir/src" "$source_dir/platform" "$work/tree/"
  echo "$include" >>"$work/tree/$file"
  if bash "$check" "$work/tree" 2>"$work/out"; then
    echo "FAIL: $include in $file passed" >&2
    failed=1
  elif ! grep -qE "(^| \()$file:" "$work/out"; then
    echo "FAIL: $include in $file failed without naming $file:" >&2
    cat "$work/out" >&2
    failed=1
  fi
done
exit "$failed"
