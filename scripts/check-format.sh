#!/bin/bash
# Fails with clang-format's own findings when a C++ source or header of the
# tree differs from the style in .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format-14}
folders=(base platform shell routemgr cli cellular overlay portal ndis tests tools fuzz bench)
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- "${folders[@]/%//*.cc}" "${folders[@]/%//*.h}")
else
  mapfile -t files < <(find "${folders[@]}" -name '*.cc' -o -name '*.h' | sort)
fi
[[ ${#files[@]} -gt 0 ]] || { echo "check-format: no sources found" >&2; exit 1; }
"$format" --dry-run -Werror "${files[@]}"
echo "check-format: ${#files[@]} files in the tree's style"
