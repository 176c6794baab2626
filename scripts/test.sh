#!/bin/bash
# Installs what a fresh Debian machine lacks, then builds and tests:
#   normal  GCC, Release (-O3, so its warnings fail here as in a user's
#           Release build), every test, the ThreadSanitizer copies included;
#   asan    clang, ASan+UBSan, the product code with the fuzzer's coverage
#           instrumentation, every test and the fuzz targets, which run
#           last (scripts/fuzz.sh);
#   clang   Release, the programs and libraries, compiled only;
#   cross   mipsel, its unit tests under qemu-user and the -Os sizes
#           (scripts/cross.sh).
# Tests wait on sockets, timers and peers much of the time: twice as many
# run side by side as there are cores (those that load the machine count
# as more than all of them, tests/CMakeLists.txt), and from the start the
# other flavours' builds are compiled one after another beside the normal
# build and its tests at idle priority: they take only the time those
# leave. Each stage's time is printed as
# it ends, and all of them at the end.
# Needs root: the system tests run in their own network, mount and PID
# namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

jobs=$(nproc)
status=0
mkdir -p build

# timed NAME COMMAND...: runs COMMAND and prints how long it took.
stage_times=()
failures=()
# failed WHAT [LIST]: remembered for the summary at the end, where a log
# cut to its last lines still shows it, with the failed cases LIST names.
failed() {
  local line
  failures+=("$1")
  status=1
  [[ -z ${2:-} ]] || while read -r line; do failures+=("  $line"); done <"$2"
}
stage_time() {
  stage_times+=("$(printf '%-34s %5d s' "$1" "$2")")
  echo "=== time: $1: $2 s"
}
timed() {
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  stage_time "$name" $((SECONDS - start))
  return $rc
}

# later NAME [--after OTHER] [--now] COMMAND...: runs COMMAND (a function
# too) in the background at idle priority (--now: at normal priority), its
# output into build/NAME.log, once the later command OTHER has ended (one
# idle build at a time finishes sooner than several sharing what the tests
# leave); done_later NAME [STAGE] waits for it, prints the log and its time
# (as STAGE) and returns its status. Once the command
# waits for it, the build runs at normal priority: on a machine kept busy
# by other work an idle-priority build would get almost no time at all.
declare -A pids
rm -f build/*.time build/load.*
later() {
  local name=$1 after="" idle=1
  shift
  if [[ $1 == --after ]]; then
    after=$2
    shift 2
  fi
  if [[ $1 == --now ]]; then
    idle=0
    shift
  fi
  (
    [[ $idle -eq 0 ]] || chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
    [[ -z $after ]] || while [[ ! -f build/$after.time ]]; do sleep 2; done
    start=$SECONDS rc=0
    "$@" || rc=$?
    echo $((SECONDS - start)) >"build/$name.time"
    exit $rc
  ) >"build/$name.log" 2>&1 &
  pids[$name]=$!
}
# tree PID: PID and every process below it.
tree() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1"); do tree "$child"; done
}
# promote PID: PID and every process below it back to normal priority;
# what they start from then on inherits it.
promote() {
  local p
  for p in $(tree "$1"); do
    chrt -a -o -p 0 "$p" >/dev/null 2>&1 || true
    renice -n 0 -p "$p" >/dev/null 2>&1 || true
  done
}
done_later() {
  local rc=0
  promote "${pids[$1]}"
  wait "${pids[$1]}" || rc=$?
  cat "build/$1.log"
  stage_time "${2:-$1 build} (beside other stages)" "$(cat "build/$1.time")"
  [[ $rc -eq 0 ]] || echo "=== $1 failed (exit $rc)"
  return $rc
}

# shellcheck disable=SC2317  # called through timed
# The sanitized flavour leaves out the cases labelled "load": what they
# measure (shares, times, CPU) is the product build's, and a sanitized
# daemon's slowdown would make them measure the sanitizer. Where they run
# on pairs of cores of their own (below), the normal flavour leaves them
# out here too.
run_tests() {
  echo "=== $1: tests"
  local skip=()
  [[ $1 != asan && $groups -eq 0 ]] || skip=(-LE load)
  (cd "build/$1" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest -j "$((2 * $(nproc)))" "${skip[@]}" --output-on-failure --timeout 300) | tee "build/$1.ctest.log" && return
  failed "$1 tests" <(sed -n '/^The following tests FAILED:/,$s/^\t//p' "build/$1.ctest.log")
}

# The cores this command may use (as under taskset).
allowed_cpus() {
  local part parts
  IFS=, read -ra parts < <(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
# With four cores or more, the cases that load the machine run on pairs of
# cores of their own, a pair for each four cores, one case at a time on
# each pair, while everything else runs on the other cores: each case then
# has the two cores it was made to hold on, and the suite does not wait
# for their chain of twenty minutes one case after another.
mapfile -t cpus < <(allowed_cpus)
groups=$((${#cpus[@]} / 4))
rest=$(IFS=,; echo "${cpus[*]:0:${#cpus[@]} - 2 * groups}")
pairs=()
for ((g = 0; g < groups; g++)); do
  pairs+=("${cpus[${#cpus[@]} - 2 * g - 2]},${cpus[${#cpus[@]} - 2 * g - 1]}")
done

# pin CPUS PID: PID, its threads and every process below it onto CPUS;
# what they start from then on inherits it.
pin() {
  local p
  for p in $(tree "$2"); do taskset -a -p -c "$1" "$p" >/dev/null 2>&1 || true; done
}

# The load cases, longest first (those marked to start first), one queue
# that a worker on each pair takes them from.
# shellcheck disable=SC2317  # called through later
load_cases() {
  (cd build/normal && ctest --show-only=json-v1 -L load) | python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
def cost(t):
    return max([float(p["value"]) for p in t.get("properties", []) if p["name"] == "COST"] or [0])
for t in sorted(tests, key=lambda t: -cost(t)):
    print(t["name"])'
}
# shellcheck disable=SC2317  # called through later
load_worker() {
  local name
  taskset -p -c "$1" "$BASHPID" >/dev/null
  while :; do
    name=$(flock build/load.lock sh -c 'head -n 1 build/load.queue; sed -i 1d build/load.queue')
    [[ -n $name ]] || return 0
    (cd build/normal && ctest -R "^$(printf '%s' "$name" | sed 's/[][\\.*^$+?(){}|]/\\&/g')\$" \
       --no-tests=error --output-on-failure --timeout 300) >>"build/load.$1.log" 2>&1 || echo "$name" >>build/load.failed
  done
}
# shellcheck disable=SC2317  # called through later
run_load() {
  local pair
  load_cases >build/load.queue
  echo "=== normal: $(wc -l <build/load.queue) load tests on the pairs of cores ${pairs[*]}"
  for pair in "${pairs[@]}"; do load_worker "$pair" & done
  wait
  # Their cores are everyone's again, from the stage running now on.
  pin "$(IFS=,; echo "${cpus[*]}")" $$
  for pair in "${pairs[@]}"; do cat "build/load.$pair.log"; done
  [[ ! -s build/load.failed ]]
}
# compile_only DIR: every object file, but nothing linked, as nothing runs;
# and not the ThreadSanitizer copies of sources compiled here already.
# shellcheck disable=SC2317  # called from build_clang, which later runs
compile_only() {
  local objects
  mapfile -t objects < <(ninja -C "$1" -t targets all | sed -n 's/^\([^:]*\.o\): .*/\1/p' | grep -v '_tsan[_.]')
  ninja -C "$1" -j "$jobs" "${objects[@]}"
}

# -O1 and line tables only: a sanitizer's report still names each frame's
# file and line, and the build takes a fifth less time than with -O2 -g.
asan_opt="-O1 -gline-tables-only"
# shellcheck disable=SC2317  # called through later
build_asan() {
  echo "=== asan (clang, with the fuzz targets): configure and build"
  CC=clang-14 CXX=clang++-14 cmake -S "$top" -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$asan_opt" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$asan_opt" \
    -DROUTER_FUZZ=ON >/dev/null
  cmake --build build/asan -j "$jobs"
}

# Release with clang: the programs and libraries (the asan flavour compiles
# the tests with clang already).
# shellcheck disable=SC2317  # called through later
build_clang() {
  echo "=== Release build with clang, without the tests (compile only)"
  CC=clang-14 CXX=clang++-14 cmake -S "$top" -B build/release-clang -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DROUTER_TESTS=OFF >/dev/null
  compile_only build/release-clang
}

# shellcheck disable=SC2317  # called through timed
build_normal() {
  echo "=== normal (GCC, Release): configure and build"
  cmake -S "$top" -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/normal -j "$jobs"
}
begin=$SECONDS
timed "install" bash scripts/install-deps.sh
# The other flavours' builds, one after another at idle priority: they take
# what the normal build's last links and the tests leave.
later asan build_asan
later clang --after asan build_clang
later cross --after clang bash scripts/cross.sh build
timed "normal build" build_normal
# Test discovery runs the test programs through the sandbox: where it
# cannot run, its own line says why, rather than a discovery error.
echo "=== sandbox check"
if ! build/normal/sandbox true; then
  for pid in "${pids[@]}"; do pkill -P "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
  exit 1
fi

if [[ $groups -gt 0 ]]; then
  # Everything but the load cases keeps off their pairs.
  pin "$rest" $$
  for pid in "${pids[@]}"; do pin "$rest" "$pid"; done
  (cd build/normal && ctest -N >/dev/null)  # the cases' lists, made once
  later load --now run_load
fi
timed "normal tests" run_tests normal
asan_built=1
done_later asan || { failed "asan build"; asan_built=0; }

[[ $asan_built -eq 0 ]] || timed "asan tests" run_tests asan
done_later clang || failed "clang build"
if done_later cross; then
  timed "cross tests" bash scripts/cross.sh test || failed "cross tests"
else
  failed "cross build"
fi
if [[ $asan_built -eq 1 ]]; then
  timed "fuzz" bash scripts/fuzz.sh build/asan || failed "fuzz"
fi
if [[ $groups -gt 0 ]]; then
  done_later load "load tests" || failed "normal load tests" build/load.failed
fi
echo "=== stage times (the builds marked beside ran beside the stage before them)"
printf '%s\n' "${stage_times[@]}"
printf '%-34s %5d s\n' "total" $((SECONDS - begin))
if [[ ${#failures[@]} -gt 0 ]]; then
  echo "=== failed"
  printf '%s\n' "${failures[@]}"
fi
exit $status
