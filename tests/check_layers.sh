#!/usr/bin/env bash
# Checks that the sources include headers only downwards: a file under src/
# may include headers of its own folder and of folders of lower layers, never
# of a higher layer nor of another folder of the same rank. Every top-level
# folder of src/ must have a rank here, so that a new folder is placed
# deliberately. Includes in angle brackets are not looked at.
#
#   tests/check_layers.sh [src-folder]      (default: the src/ next to tests/)
#
# Prints each offending "file:line: include" and exits 1; 0 when clean.
set -euo pipefail

# The layers, lowest first; folders joined by '+' share a rank.
LAYERS="util port command protocol reader reader_rp+reader_dp idcard+apps api"

src=${1:-$(dirname "$0")/../src}
src=${src%/}
if [ ! -d "$src" ]; then
  echo "$0: no such folder: $src" >&2
  exit 2
fi
shown=${src##*/}   # paths are printed as src/<folder>/<file>

declare -A rank=()
r=0
for group in $LAYERS; do
  r=$((r + 1))
  IFS=+ read -ra names <<<"$group"
  for name in "${names[@]}"; do rank[$name]=$r; done
done

fail=0

# Every entry directly under src/ is a folder with a rank.
shopt -s nullglob dotglob
for entry in "$src"/*; do
  name=${entry##*/}
  if [ ! -d "$entry" ]; then
    echo "$shown/$name: file outside the layer folders; move it into one"
    fail=1
  elif [ -z "${rank[$name]:-}" ]; then
    echo "$shown/$name/: folder has no layer; give it a rank in LAYERS of $0"
    fail=1
  fi
done
shopt -u nullglob dotglob

# Resolves a path relative to src/ with '.' and '..' parts; prints nothing
# when it leaves src/.
normalize() {
  local part out=()
  local IFS=/
  for part in $1; do
    case $part in
      '' | .) ;;
      ..) [ ${#out[@]} -gt 0 ] || return 0; unset 'out[${#out[@]}-1]' ;;
      *) out+=("$part") ;;
    esac
  done
  printf '%s\n' "${out[*]}"
}

# The header a quoted include names, relative to src/, found as the compiler
# finds it: next to the including file first, then from src/ (the include
# root). A header that does not exist (yet) counts by the layer folder its
# path names. Prints nothing for a header outside src/ (include/, the system).
resolve() {
  local dir=$1 inc=$2 candidate
  for candidate in "$(normalize "$dir/$inc")" "$(normalize "$inc")"; do
    if [ -n "$candidate" ] && [ -f "$src/$candidate" ]; then
      printf '%s\n' "$candidate"
      return 0
    fi
  done
  candidate=$(normalize "$inc")
  case $candidate in
    */*) if [ -n "${rank[${candidate%%/*}]:-}" ]; then printf '%s\n' "$candidate"; fi ;;
  esac
}

while IFS= read -r match; do
  # match is <src>/<folder>/.../<file>:<line>:<text>
  path=${match%%:*}
  rest=${match#*:}
  line=${rest%%:*}
  text=${rest#*:}
  file=${path#"$src"/}
  case $file in */*) ;; *) continue ;; esac   # reported above
  folder=${file%%/*}
  own=${rank[$folder]:-}
  [ -n "$own" ] || continue                    # reported above
  inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")
  header=$(resolve "${file%/*}" "$inc")
  [ -n "$header" ] || continue
  case $header in
    */*) target=${header%%/*} ;;
    *) target="" ;;                            # a file directly in src/
  esac
  [ "$target" != "$folder" ] || continue
  theirs=${rank[$target]:-}
  if [ -n "$theirs" ] && [ "$theirs" -lt "$own" ]; then
    continue
  fi
  if [ -z "$theirs" ]; then
    why="a header outside the layer folders"
  elif [ "$theirs" -eq "$own" ]; then
    why="$target has the same rank as $folder"
  else
    why="$target is a higher layer than $folder"
  fi
  echo "$shown/$file:$line: $(sed -E 's/^[[:space:]]+//' <<<"$text")    ($why)"
  fail=1
done < <(grep -rn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src" | sort -t: -k1,1 -k2,2n)

if [ "$fail" -ne 0 ]; then
  echo "layer order, lowest first: $LAYERS"
fi
exit "$fail"
