#!/usr/bin/env bash
# Fails when an include points against the arrows: program (src/) -> layer (platform/) -> Qt and
# the codecs. Prints each wrong include as file:line: why.
#   tools/check-includes.sh          checks this tree
#   tools/check-includes.sh ROOT     checks the tree at ROOT (its src/ and platform/)
#
# The rules:
#   - the layer never includes the program;
#   - the layer's modules include each other only by their module's name ("framework/Form.h"),
#     and framework and gdiplus never include each other; both may include the two lower modules,
#     windows and process, which include no other module;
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
    framework/* | gdiplus/* | windows/* | process/*)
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

# A unit is a header and its source: the file's path without its ending. One unit depends on
# another when either of its files includes the other's header.
unit() {
  echo "${1%.*}"
}
edges=()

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
    case "$kind" in
      layer) edges+=("$(unit "$file") $(unit "platform/$target") $where") ;;
      bare) edges+=("$(unit "$file") $(unit "platform/$target") $where") ;;
      program) edges+=("$(unit "$file") $(unit "$target") $where") ;;
    esac
    if [ -n "$module" ]; then
      case "$kind" in
        program) fail "$where" "the layer includes the program ($target)" ;;
        bare) fail "$where" "name the module: \"$target\"" ;;
        layer)
          other="${target%%/*}"
          if [ "$other" != "$module" ]; then
            case "$module>$other" in
              framework\>windows | gdiplus\>windows | framework\>process | gdiplus\>process) ;;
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

# Circles among units: for every strongly connected set of units, one shortest circle through
# it, each step named by the include that makes it.
circles="$(printf '%s\n' "${edges[@]}" | awk '
  $1 != $2 { key = $1 SUBSEP $2; if (!(key in via)) { via[key] = $3; out[$1] = out[$1] " " $2 }; seen[$1]; seen[$2] }
  function connect(v,    n, i, targets, w, member, size) {
    index_of[v] = low[v] = ++counter; stack[++top] = v; on_stack[v] = 1
    n = split(out[v], targets, " ")
    for (i = 1; i <= n; i++) {
      w = targets[i]
      if (!(w in index_of)) { connect(w); if (low[w] < low[v]) low[v] = low[w] }
      else if (on_stack[w] && index_of[w] < low[v]) low[v] = index_of[w]
    }
    if (low[v] != index_of[v]) return
    size = 0
    do { member = stack[top--]; on_stack[member] = 0; component[member] = v; size++ } while (member != v)
    if (size > 1) roots[v]
  }
  # The shortest way from Root back to itself inside its set, breadth first.
  function circle(root,    queue, head, tail, v, n, i, targets, w, from, path, step) {
    split("", from); head = 1; tail = 0; queue[++tail] = root
    while (head <= tail) {
      v = queue[head++]
      n = split(out[v], targets, " ")
      for (i = 1; i <= n; i++) {
        w = targets[i]
        if (component[w] != root) continue
        if (w == root) { from[root] = v; head = tail + 1; break }
        if (!(w in from)) { from[w] = v; queue[++tail] = w }
      }
    }
    path = ""; step = root
    do { v = from[step]; path = " -> " step " (" via[v SUBSEP step] ")" path; step = v } while (step != root)
    return via[root SUBSEP substr(path, 5, index(substr(path, 5), " ") - 1)] ": include circle: " root path
  }
  END {
    for (v in seen) if (!(v in index_of)) connect(v)
    for (root in roots) print circle(root)
  }' | sort)"
while IFS= read -r circle; do
  [ -n "$circle" ] && fail "${circle%%: include circle*}" "include circle${circle#*: include circle}"
done <<<"$circles"

if [ "$failures" -ne 0 ]; then
  echo "check-includes: $failures include(s) against the arrows or in a circle" >&2
  exit 1
fi
