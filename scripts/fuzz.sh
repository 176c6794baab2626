#!/bin/bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each one
# briefly over its corpus: fuzz/<area>/corpus/<target>/. FUZZ_SECONDS sets
# the time per target (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
seconds=${FUZZ_SECONDS:-20}
dir=build/fuzz
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DROUTER_FUZZ=ON -DROUTER_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"
status=0
while IFS= read -r -d '' target; do
  name=$(basename "$target")
  area=$(basename "$(dirname "$target")")
  corpus=$top/fuzz/$area/corpus/$name
  work=$(mktemp -d)
  [[ -d $corpus ]] && cp -r "$corpus/." "$work/"
  echo "=== fuzz $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
        "$work" >"$dir/$name.log" 2>&1; then
    tail -n 60 "$dir/$name.log"
    status=1
  fi
  rm -rf "$work"
done < <(find "$dir/fuzz" -type f -name 'fuzz_*' -perm -u+x -print0 2>/dev/null | sort -z)
exit $status
