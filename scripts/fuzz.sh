#!/bin/bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each one
# briefly over its corpus: fuzz/<area>/corpus/<target>/. FUZZ_SECONDS sets
# the time per target (default 20); as many targets run side by side as
# there are cores, so each keeps its whole time.
# "fuzz.sh DIR" runs the targets of a build made with -DROUTER_FUZZ=ON in
# DIR (the test command's ASan flavour) instead of building its own.
# "fuzz.sh --list DIR" prints each target of DIR as a case of
# scripts/schedule.py, each of which is "fuzz.sh --one TARGET DIR": the
# test command runs them beside its other tests, one a core.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
seconds=${FUZZ_SECONDS:-20}
jobs=$(nproc)
mode=all
if [[ ${1:-} == --list ]]; then
  mode=list
  shift
elif [[ ${1:-} == --one ]]; then
  mode=one
  one=$2
  shift 2
fi
if [[ $# -gt 0 ]]; then
  dir=$1
  if ! grep -qx 'ROUTER_FUZZ:BOOL=ON' "$dir/CMakeCache.txt" 2>/dev/null; then
    echo "fuzz: $dir is not a build with -DROUTER_FUZZ=ON" >&2
    exit 1
  fi
else
  dir=build/fuzz
  CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DROUTER_FUZZ=ON -DROUTER_TESTS=OFF >/dev/null
  cmake --build "$dir" -j "$jobs"
fi

# fuzz_one TARGET: runs it over a copy of its corpus; its log and exit
# status land in $dir/<name>.log and $dir/<name>.status.
fuzz_one() {
  local target=$1 name area corpus work rc=0
  name=$(basename "$target")
  area=$(basename "$(dirname "$target")")
  corpus=$top/fuzz/$area/corpus/$name
  work=$(mktemp -d)
  cp -r "$corpus/." "$work/"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    "$work" >"$dir/$name.log" 2>&1 || rc=$?
  rm -rf "$work"
  echo "$rc" >"$dir/$name.status"
}

if [[ $mode == one ]]; then
  name=$(basename "$one")
  fuzz_one "$one"
  rc=$(cat "$dir/$name.status")
  [[ $rc == 0 ]] || tail -n 60 "$dir/$name.log"
  exit "$rc"
fi

mapfile -d '' targets < <(find "$dir/fuzz" -type f -name 'fuzz_*' -perm -u+x -print0 2>/dev/null | sort -z)
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz: no targets under $dir/fuzz" >&2
  exit 1
fi
# A target without its corpus folder would start from nothing, unnoticed.
missing=0
for target in "${targets[@]}"; do
  corpus=$top/fuzz/$(basename "$(dirname "$target")")/corpus/$(basename "$target")
  if [[ ! -d $corpus ]]; then
    echo "fuzz: $(basename "$target") has no corpus folder $corpus" >&2
    missing=$((missing + 1))
  fi
done
[[ $missing -eq 0 ]] || exit 1
if [[ $mode == list ]]; then
  # The limit leaves room for a start on a loaded machine.
  printf '%s\0' "${targets[@]}" | python3 -c '
import json, os, sys
script, top, seconds, build = sys.argv[1:]
tests = [{"name": os.path.basename(t), "command": ["bash", script, "--one", t, build],
          "properties": [{"name": "TIMEOUT", "value": float(seconds) + 120}]}
         for t in sys.stdin.read().split("\0") if t]
json.dump({"tests": tests}, sys.stdout, indent=1)' "$top/scripts/fuzz.sh" "$top" "$seconds" "$dir"
  exit 0
fi
echo "=== fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs at a time"
running=0
for target in "${targets[@]}"; do
  if [[ $running -ge $jobs ]]; then
    wait -n || true
    running=$((running - 1))
  fi
  name=$(basename "$target")
  rm -f "$dir/$name.status"
  echo "=== fuzz $name (${seconds}s)"
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  if [[ $(cat "$dir/$name.status" 2>/dev/null) != 0 ]]; then
    echo "=== fuzz $name failed:"
    tail -n 60 "$dir/$name.log"
    failed=$((failed + 1))
  fi
done
echo "=== fuzz: ${#targets[@]} targets, $failed failed"
[[ $failed -eq 0 ]]
