#!/usr/bin/env bash
# Checks the include graph of the source folders against the one declared below, and names each
# include that it does not allow.
#
# Every folder right under src/ has its line: the folders its files may include, besides their own.
# The graph has no cycle, so a folder never reaches one above it: app and cli; document; the
# subsystems (measure, print, graph, calib, files, instrument, each only with what it needs);
# settings; platform, which includes none. A folder under src/ that has no line is an error, and so
# is an include of it, until it is given its place. Usage: check_layers.sh [SOURCE_TREE] (default:
# the tree this script is in). Exit 0 when the graph holds, 1 with one line per offending include,
# 2 when there is no src/ folder.
set -euo pipefail

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
if [ ! -d "$root/src" ]; then
  echo "check_layers: $root has no src/ folder" >&2
  exit 2
fi

declare -A may_include=(
  [app]="cli document analysis measure print graph calib files instrument settings platform"
  [cli]="document analysis measure print graph calib files instrument settings platform"
  [document]="analysis measure print graph calib files instrument settings platform"
  [analysis]="files settings platform"
  [measure]="calib files instrument settings platform"
  [print]="graph files settings platform"
  [graph]="files settings platform"
  [calib]="instrument settings platform"
  [files]="settings platform"
  [instrument]="settings platform"
  [settings]="platform"
  [platform]=""
)

shopt -s nullglob
found=0
# A folder under src/ that the graph does not know.
for dir in "$root"/src/*/; do
  folder="$(basename "$dir")"
  if [ -z "${may_include[$folder]+known}" ]; then
    echo "src/$folder/: a folder that has no place in the layer graph (tools/check_layers.sh)"
    found=1
  fi
done

# Only includes that name a folder of ours count; <sys/stat.h> and the like are not ours.
is_ours() {
  [ -n "${may_include[$1]+known}" ] || [ -d "$root/src/$1" ]
}

while IFS= read -r hit; do
  file="${hit%%:*}"
  rest="${hit#*:}"
  line="${rest%%:*}"
  text="${rest#*:}"
  relative="${file#"$root"/}"
  # The folder the including file sits in, right under src/; none for a file in src/ itself.
  owner="${relative#src/}"
  case "$owner" in
    */*) owner="${owner%%/*}" ;;
    *) owner="" ;;
  esac
  included="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([a-z_0-9]+)\/.*/\1/' <<<"$text")"
  is_ours "$included" || continue
  [ "$included" = "$owner" ] && continue
  ok=0
  if [ -n "$owner" ] && [ -n "${may_include[$owner]+known}" ]; then
    for folder in ${may_include[$owner]}; do
      if [ "$folder" = "$included" ]; then ok=1; fi
    done
  fi
  if [ "$ok" = 0 ]; then
    echo "$relative:$line: $(sed -E 's/^[[:space:]]+//' <<<"$text")  (${owner:-src}/ may not include $included/)"
    found=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][a-z_0-9]+/' "$root/src" | sort)

exit "$found"
