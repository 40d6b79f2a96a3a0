#!/usr/bin/env bash
# Fails when an include points against the arrows: program (src/) -> layer (platform/) -> Qt and
# the codecs. Prints each wrong include as file:line: why.
#   tools/check-includes.sh          checks this tree
#   tools/check-includes.sh ROOT     checks the tree at ROOT (its src/ and platform/)
#
# The rules:
#   - the layer never includes the program;
#   - the layer's modules include each other only by their module's name ("framework/Form.h"),
#     and framework and gdiplus never include each other; windows includes neither;
#   - the program includes only the layer's public headers, listed below; every other header of
#     the layer is the layer's own business.
set -euo pipefail
root="$(cd "${1:-$(dirname "$0")/..}" && pwd)"
cd "$root"

# What the program may include from the layer. A header joins this list when src/ needs it.
public_headers=(
  framework/Application.h framework/Bitmap.h framework/Button.h framework/Canvas.h
  framework/Color.h framework/Component.h framework/Control.h framework/CustomControl.h
  framework/Exception.h framework/Font.h framework/Form.h framework/Object.h framework/Panel.h
  framework/Set.h framework/String.h framework/reader/Published.h
  gdiplus/GdiPlus.h
  windows/DeviceContext.h windows/Rect.h
)

include_line='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"]'
failures=0
fail() {
  echo "$1: $2" >&2
  failures=$((failures + 1))
}

is_public() {
  local h
  for h in "${public_headers[@]}"; do [ "$h" = "$1" ] && return 0; done
  return 1
}

# The tree-relative path of an existing file, with any ./ and ../ worked out.
tree_path() {
  local dir
  dir="$(cd "$(dirname "$1")" && pwd)"
  case "$dir" in
    "$root") echo "$(basename "$1")" ;;
    "$root"/*) echo "${dir#"$root"/}/$(basename "$1")" ;;
    *) echo "outside/$(basename "$1")" ;;
  esac
}

# What an include names, as "layer MODULE/PATH", "bare MODULE/PATH" (a layer header named
# without its module, found beside the including file or by a relative path), "program PATH" or
# "other" (the standard library, Qt, the codecs, and headers of tests and benchmarks).
classify() {
  local file="$1" quote="$2" path="$3" found=""
  case "$path" in
    framework/* | gdiplus/* | windows/*)
      [ -e "platform/$path" ] && { echo "layer $path"; return; } ;;
  esac
  if [ "$quote" = '"' ] && [ -e "$(dirname "$file")/$path" ]; then
    found="$(tree_path "$(dirname "$file")/$path")"
  elif [ -e "src/$path" ]; then
    found="src/$path"
  fi
  case "$found" in
    platform/*) echo "bare ${found#platform/}" ;;
    src/*) echo "program $found" ;;
    *) echo other ;;
  esac
}

while IFS= read -r -d '' file; do
  case "$file" in
    platform/*) module="${file#platform/}"; module="${module%%/*}" ;;
    *) module="" ;;
  esac
  while IFS=: read -r line text; do
    [[ "$text" =~ $include_line ]] || continue
    quote="${BASH_REMATCH[1]}"
    path="${BASH_REMATCH[2]}"
    read -r kind target <<<"$(classify "$file" "$quote" "$path")"
    where="$file:$line"
    if [ -n "$module" ]; then
      case "$kind" in
        program) fail "$where" "the layer includes the program ($target)" ;;
        bare) fail "$where" "name the module: \"$target\"" ;;
        layer)
          other="${target%%/*}"
          if [ "$other" != "$module" ]; then
            case "$module>$other" in
              framework\>windows | gdiplus\>windows) ;;
              *) fail "$where" "$module includes $other ($target)" ;;
            esac
          fi ;;
      esac
    else
      case "$kind" in
        bare) fail "$where" "the program reaches into the layer by a path ($path)" ;;
        layer) is_public "$target" || fail "$where" "the program includes a layer-internal header ($target)" ;;
      esac
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+[>"]' "$file" || true)
done < <(find src platform -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -print0 | sort -z)

if [ "$failures" -ne 0 ]; then
  echo "check-includes: $failures include(s) against the arrows" >&2
  exit 1
fi
