#!/usr/bin/env bash
# Checks that no source file includes a layer above its own, and names each include that does.
#
# Layers, top-down: app and cli; document; the subsystems (measure, graph, print, calib, files,
# instrument, settings); platform. Only app/ and cli/ may include "app/..." or "cli/...", and only
# they and document/ may include "document/...". Usage: check_layers.sh [SOURCE_TREE] (default: the
# tree this script is in). Exit 0 when the layers hold, 1 with one line per offending include.
set -euo pipefail

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
if [ ! -d "$root/src" ]; then
  echo "check_layers: $root has no src/ folder" >&2
  exit 2
fi

# The folders allowed to include from each upper layer.
allowed_for() {
  case "$1" in
    app | cli) echo "app cli" ;;
    document) echo "app cli document" ;;
  esac
}

found=0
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
  included="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([a-z_]+)\/.*/\1/' <<<"$text")"
  ok=0
  for folder in $(allowed_for "$included"); do
    if [ "$owner" = "$folder" ]; then ok=1; fi
  done
  if [ "$ok" = 0 ]; then
    echo "$relative:$line: $(sed -E 's/^[[:space:]]+//' <<<"$text")  ($included/ is a layer above ${owner:-src}/)"
    found=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](app|cli|document)/' "$root/src" | sort)

exit "$found"
